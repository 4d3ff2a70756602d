#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QMainWindow>

#include "app/icon_converter_app.h"
#include "engine/file_output.h"
#include "engine/memory_reuse.h"

int main(int argc, char** argv) {
    tessavo::keep_freed_memory_for_reuse();
    tessavo::remove_temporary_files_on_interrupt();
    QApplication app(argc, argv);
    QMainWindow root;
    tessavo::IconConverterApp window(&root);
    root.show();
    const int status = app.exec();
    if (tessavo::job_worker_running()) {
        // Quitting does not wait for a running job, and its thread must not meet the
        // destructors of the window and of static objects. Outputs are written atomically,
        // so ending here leaves no half-written file behind.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
