#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>

#include "app/icon_converter_app.h"
#include "engine/file_output.h"
#include "engine/memory_reuse.h"
#include "preview/preview_images.h"

int main(int argc, char** argv) {
    tessavo::keep_freed_memory_for_reuse();
    tessavo::remove_temporary_files_on_interrupt();
    QApplication app(argc, argv);
    tessavo::load_qt_translations();
    QMainWindow root;
    tessavo::IconConverterApp window(&root);
    root.show();
    // Once the window is up, so that a box about the file stands over it.
    const QStringList arguments = QApplication::arguments().mid(1);
    QMetaObject::invokeMethod(
        &window, [&window, arguments] { window._open_arguments(arguments); }, Qt::QueuedConnection);
    const int status = app.exec();
    if (tessavo::job_worker_running() || tessavo::preview_work_running()) {
        // Quitting does not wait for a running job or a preview still decoding, and their
        // threads must not meet the destructors of the window and of static objects. Outputs are
        // written atomically, so ending here leaves no half-written file behind.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
