#pragma once
// A main window built offscreen for preview tests: loading files, and reading back what
// the canvases show.

#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include "app/window_fixture.h"
#include "preview/canvas.h"
#include "preview/preview_images.h"
#include "preview/preview_style.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo::test {

class Preview : public WindowTest {
protected:
    explicit Preview(QScreen* screen = nullptr) : WindowTest(screen) {}

    // Lays the window out, as a user sees it.
    void show_window() {
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    }

    QString image_file(const QString& name, const QImage& image, const char* format = "PNG") {
        return sandbox.write(name, qt_encode(image, format));
    }

    void load(const QString& path) {
        settings().src_path.set(path);
        app->_btn_preview->click();
        ASSERT_TRUE(wait_for_preview());
    }

    // The picture of a canvas and the texts on it, in drawing order.
    static const Canvas::Item* picture(const Canvas* canvas) {
        for (const Canvas::Item& item : canvas->items())
            if (item.is_image()) return &item;
        return nullptr;
    }
    static QStringList texts(const Canvas* canvas) {
        QStringList found;
        for (const Canvas::Item& item : canvas->items())
            if (!item.is_image()) found << item.text;
        return found;
    }
    // What a canvas shows, to compare before and after.
    static QStringList drawing(const Canvas* canvas) {
        QStringList found;
        for (const Canvas::Item& item : canvas->items())
            found << (item.is_image() ? QStringLiteral("image %1").arg(item.image.cacheKey())
                                      : item.text);
        return found;
    }

    static void expect_placeholder(const Canvas* canvas, QPoint centre) {
        ASSERT_EQ(canvas->items().size(), 1u);
        const Canvas::Item& hint = canvas->items()[0];
        EXPECT_EQ(hint.text, QStringLiteral("选择图片后显示"));
        EXPECT_EQ(hint.centre, centre);
        EXPECT_EQ(hint.font.pointSize(), 10);
        EXPECT_EQ(hint.color, preview_style::hint_colour(canvas->palette()));
    }

    // A picture whose decode takes a while (a tenth of a second or more).
    static QImage slow_to_decode() {
        QImage noise(3000, 2000, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x) row[x] = qRgb(x * 7 ^ y, y * 13 ^ x, x + y);
        }
        return noise;
    }

    // Waits until no preview work runs, also work whose outcome is out of date, and its
    // last posts have been handled.
    static void wait_for_all_preview_work() {
        ASSERT_TRUE(QTest::qWaitFor([] { return !preview_work_running(); }, 30000));
        QTest::qWait(50);
    }

    // Types one key into the width entry, as a user does.
    void type_width(const QString& keys) { QTest::keyClicks(find<QLineEdit>("width_entry"), keys); }
    void erase_width() {
        auto* width = find<QLineEdit>("width_entry");
        width->selectAll();
        QTest::keyClick(width, Qt::Key_Backspace);
    }

    Sandbox sandbox;
};

}  // namespace tessavo::test
