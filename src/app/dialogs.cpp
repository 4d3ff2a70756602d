/*
 * Shows messages and path choosers as modal Qt dialogs over the parent window. Each call returns
 * only after the user has closed the dialog, so callers can use the answer on their next line.
 */
#include "app/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace tessavo {

void QtDialogs::information(const QString& title, const QString& text) {
    QMessageBox::information(parent_, title, text);
}

void QtDialogs::warning(const QString& title, const QString& text) {
    QMessageBox::warning(parent_, title, text);
}

void QtDialogs::error(const QString& title, const QString& text) {
    QMessageBox::critical(parent_, title, text);
}

void QtDialogs::information_with_details(const QString& title, const QString& text,
                                         const QString& details) {
    if (details.isEmpty()) {
        information(title, text);
        return;
    }
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent_);
    box.setDetailedText(details);
    box.exec();
}

QString QtDialogs::open_file(const QString& title, const QStringList& filters,
                             const QString& folder) {
    // Qt takes the filters as one string separated by two semicolons: "A (*.a)" and "B (*)" become
    // "A (*.a);;B (*)".
    return QFileDialog::getOpenFileName(parent_, title, folder, filters.join(QStringLiteral(";;")));
}

QString QtDialogs::choose_folder(const QString& title, const QString& folder) {
    return QFileDialog::getExistingDirectory(parent_, title, folder);
}

}  // namespace tessavo
