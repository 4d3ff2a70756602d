// tessavo-convert: the window's conversion job without the window.

#include <cstdio>

#include <QCoreApplication>
#include <QDir>

#include "cli/cli_options.h"
#include "engine/file_output.h"
#include "engine/memory_reuse.h"
#include "jobs/run_job.h"

namespace {

// Per-file lines on stderr; the result text, exactly as the window shows it, last on stdout.
class PrintingSink : public tessavo::JobSink {
public:
    int exit_code = 0;

    void file_done(const tessavo::FileOutcome& outcome) override {
        if (outcome.ok)
            std::fprintf(stderr, "%s -> %s%s\n", qPrintable(outcome.source), qPrintable(outcome.output),
                         outcome.skipped ? " (exists, left alone)" : "");
        else
            std::fprintf(stderr, "%s\n", qPrintable(outcome.error));
    }
    void no_images() override {
        std::printf("%s\n", qPrintable(QStringLiteral("文件夹中未找到图片")));
        exit_code = 2;
    }
    void finished(const tessavo::JobSummary& summary, const QString& text) override {
        std::printf("%s\n", qPrintable(text));
        exit_code = summary.failed > 0 ? 1 : 0;
    }
    void failed(const QString& message) override {
        std::fprintf(stderr, "tessavo-convert: %s\n", qPrintable(message));
        exit_code = 2;
    }
};

}  // namespace

int main(int argc, char** argv) {
    tessavo::keep_freed_memory_for_reuse();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessavo-convert"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSAVO_VERSION));

    int exit_code = 0;
    const std::optional<tessavo::CliRequest> request = tessavo::parse_cli(app.arguments(), exit_code);
    if (!request) return exit_code;
    if (!QDir().mkpath(request->job.out_dir)) {
        std::fprintf(stderr, "tessavo-convert: cannot create the output folder %s\n", qPrintable(request->job.out_dir));
        return 2;
    }
    tessavo::set_decode_limits(request->limits);
    tessavo::remove_temporary_files_on_interrupt();
    PrintingSink sink;
    const tessavo::JobSettings settings = request->settings;
    tessavo::run_job(request->job, [&] { return settings; }, sink);
    tessavo::end_decode_helpers();
    std::fflush(stdout);
    return sink.exit_code;
}
