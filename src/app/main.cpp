#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <QApplication>
#include <QMainWindow>
#include <QMetaObject>

#include "app/icon_converter_app.h"
#include "decode/helper_process.h"
#include "engine/file_output.h"
#include "engine/memory_reuse.h"
#include "preview/preview_images.h"

namespace {

// Answered before Qt starts, so that they work without a display and never open the window
// on a file named "--help". A file of that name opens as "tessavo -- --help".
std::optional<int> answer_without_window(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    const char* first = argv[1];
    if (std::strcmp(first, "--version") == 0) {
        std::printf("tessavo %s\n", TESSAVO_VERSION);
        return 0;
    }
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
        std::printf(
            "Usage: tessavo [FILE | FOLDER]\n"
            "Converts images and icons in a window, showing the source and the result side by\n"
            "side. FILE opens with that file chosen and previewed, FOLDER with folder mode on.\n"
            "\n"
            "  -h, --help     Show this help.\n"
            "      --version  Show the version.\n"
            "\n"
            "Without a window: tessavo-convert --help.\n");
        return 0;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> status = answer_without_window(argc, argv)) return *status;
    tessavo::start_decode_zygote();  // before any thread starts
    tessavo::keep_freed_memory_for_reuse();
    tessavo::remove_temporary_files_on_interrupt();
    QApplication app(argc, argv);
    tessavo::load_qt_translations();
    QMainWindow root;
    tessavo::IconConverterApp window(&root);
    root.show();
    // Once the window is up, so that a box about the file stands over it.
    QStringList arguments = QApplication::arguments().mid(1);
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--")) arguments.removeFirst();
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
