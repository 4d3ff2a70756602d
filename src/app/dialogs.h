#pragma once
// The window's only way to show a modal box or a chooser. The real one opens Qt dialogs;
// tests put in one that records the calls and answers at once, so nothing blocks.
// Window thread only.

#include <QString>
#include <QStringList>

class QWidget;

namespace tessavo {

class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void information(const QString& title, const QString& text) = 0;
    virtual void warning(const QString& title, const QString& text) = 0;
    virtual void error(const QString& title, const QString& text) = 0;
    // An information box that also offers `details` (plain text, one item a line) on
    // request; with empty details it is the plain box above.
    virtual void information_with_details(const QString& title, const QString& text,
                                          const QString& details) = 0;

    // The chosen path, or an empty text when the user cancelled. `filters` are Qt name
    // filters ("图片/图标文件 (*.ico *.png)"), offered in their order. The chooser opens in
    // `folder`, or where Qt likes when it is empty.
    virtual QString open_file(const QString& title, const QStringList& filters,
                              const QString& folder) = 0;
    virtual QString choose_folder(const QString& title, const QString& folder) = 0;
};

// Modal Qt boxes and choosers centred on `parent`.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent) : parent_(parent) {}

    void information(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    void information_with_details(const QString& title, const QString& text,
                                  const QString& details) override;
    QString open_file(const QString& title, const QStringList& filters,
                      const QString& folder) override;
    QString choose_folder(const QString& title, const QString& folder) override;

private:
    QWidget* parent_;
};

}  // namespace tessavo
