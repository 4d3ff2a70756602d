#pragma once
// A main window built offscreen with dialogs that record what they would have shown.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <QTest>

#include "app/dialogs.h"
#include "app/icon_converter_app.h"

namespace tessavo::test {

struct RecordedBox {
    QString kind;  // "information", "warning" or "error"
    QString title;
    QString text;
    QString button_text;  // the start button's label when the box was shown
    QString details;      // what the box offers on request; empty when nothing
};

struct RecordedChooser {
    QString kind;  // "open_file" or "choose_folder"
    QString title;
    QStringList filters;
    QString folder;  // where it opens
};

class RecordingDialogs : public Dialogs {
public:
    std::vector<RecordedBox> boxes;
    std::vector<RecordedChooser> choosers;
    // What the next chooser answers; an empty text cancels it.
    QString next_answer;
    std::function<QString()> button_label;

    void information(const QString& title, const QString& text) override {
        record("information", title, text);
    }
    void warning(const QString& title, const QString& text) override {
        record("warning", title, text);
    }
    void error(const QString& title, const QString& text) override { record("error", title, text); }
    void information_with_details(const QString& title, const QString& text,
                                  const QString& details) override {
        record("information", title, text, details);
    }
    QString open_file(const QString& title, const QStringList& filters,
                      const QString& folder) override {
        choosers.push_back({QStringLiteral("open_file"), title, filters, folder});
        return std::exchange(next_answer, QString());
    }
    QString choose_folder(const QString& title, const QString& folder) override {
        choosers.push_back({QStringLiteral("choose_folder"), title, {}, folder});
        return std::exchange(next_answer, QString());
    }

private:
    void record(const char* kind, const QString& title, const QString& text,
                const QString& details = QString()) {
        boxes.push_back(
            {QLatin1String(kind), title, text, button_label ? button_label() : QString(), details});
    }
};

class WindowTest : public ::testing::Test {
protected:
    // On `screen` when given, else on the first one.
    explicit WindowTest(QScreen* screen = nullptr) {
        if (screen) {
            // A window shown goes to the screen under it.
            root.setScreen(screen);
            root.move(screen->availableGeometry().topLeft());
        }
        auto recorder = std::make_unique<RecordingDialogs>();
        dialogs = recorder.get();
        app = std::make_unique<IconConverterApp>(&root, std::move(recorder));
        dialogs->button_label = [this] { return app->_btn_convert->text(); };
    }

    ~WindowTest() override {
        // The window must outlive the job's last post.
        EXPECT_TRUE(wait_for_job());
    }

    template <class Widget>
    Widget* find(const char* name) {
        auto* widget = root.findChild<Widget*>(QLatin1String(name));
        if (!widget) ADD_FAILURE() << "no widget named " << name;
        return widget;
    }

    // What a user's choice in the format drop-down does.
    void choose_format(const QString& name) {
        auto* combo = find<QComboBox>("format_combo");
        const int index = combo->findText(name);
        ASSERT_GE(index, 0) << name.toStdString();
        combo->setCurrentIndex(index);
        Q_EMIT combo->activated(index);
    }

    // Runs the event loop until the job's finishing step has run.
    bool wait_for_job() {
        return QTest::qWaitFor([this] { return !app->converting; }, 30000);
    }

    // Runs the event loop until the preview's load and its processed picture have arrived.
    bool wait_for_preview() {
        return QTest::qWaitFor([this] { return !app->preview().busy(); }, 30000);
    }

    SettingsRecord& settings() { return app->settings(); }

    QMainWindow root;
    RecordingDialogs* dialogs = nullptr;
    std::unique_ptr<IconConverterApp> app;
};

}  // namespace tessavo::test
