// tessavo-convert: the window's conversion job without the window.

#include <cstdio>

#include <unistd.h>

#include <QCoreApplication>
#include <QUtf8StringView>

#include "cli/cli_options.h"
#include "decode/decode_client.h"
#include "engine/errors.h"
#include "engine/file_output.h"
#include "engine/formats.h"
#include "engine/memory_reuse.h"
#include "jobs/output_paths.h"
#include "jobs/run_job.h"

namespace {

// Per-file lines on stderr, counted "[n/N]" when a person watches the terminal; the result
// text, exactly as the window shows it, last on stdout.
class PrintingSink : public tessavo::JobSink {
public:
    PrintingSink(QString format, bool quiet, bool counted)
        : format_(std::move(format)), quiet_(quiet), counted_(counted) {}

    int exit_code = 0;

    void started(int total, const std::vector<QStringList>& collisions) override {
        total_ = total;
        if (quiet_ || collisions.empty()) return;
        std::fprintf(stderr, "tessavo-convert: sources sharing an output file, in %d groups; %s:\n",
                     int(collisions.size()),
                     overwrite_ ? "each output is written in turn and the last source stays"
                                : "the first output written (or a file already there) stays");
        for (const QStringList& group : collisions)
            std::fprintf(stderr, "  %s -> %s\n", qPrintable(group.join(QStringLiteral(", "))),
                         qPrintable(tessavo::path_stem(group.first()) + u'.' + format_.toLower()));
    }
    void file_done(const tessavo::FileOutcome& outcome) override {
        ++done_;
        if (quiet_) return;
        const QString count =
            counted_ ? QStringLiteral("[%1/%2] ").arg(done_).arg(total_) : QString();
        if (outcome.ok)
            std::fprintf(stderr, "%s%s -> %s%s\n", qPrintable(count), qPrintable(outcome.source),
                         qPrintable(outcome.output),
                         outcome.skipped   ? " (exists, left alone)"
                         : outcome.trashed ? " (the source file there went to the trash)"
                                           : "");
        else
            std::fprintf(stderr, "%s%s\n", qPrintable(count), qPrintable(outcome.error));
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

    bool overwrite_ = true;

private:
    QString format_;
    bool quiet_;
    bool counted_;
    int total_ = 0;
    int done_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    tessavo::keep_freed_memory_for_reuse();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessavo-convert"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSAVO_VERSION));

    // Paths travel as Unicode text, which a name in another encoding does not survive: say
    // so, rather than "no such file".
    for (int i = 1; i < argc; ++i) {
        if (!QUtf8StringView(argv[i]).isValidUtf8()) {
            std::fprintf(stderr, "tessavo-convert: %s: %s\n",
                         qPrintable(QString::fromUtf8(argv[i])), tessavo::NOT_UTF8);
            return 2;
        }
    }

    int exit_code = 0;
    const std::optional<tessavo::CliRequest> request =
        tessavo::parse_cli(app.arguments(), exit_code);
    if (!request) return exit_code;
    for (const tessavo::JobSource& source : request->job.sources) {
        try {
            tessavo::make_output_folder(source.out_dir, source.path);
        } catch (const tessavo::Error& e) {
            std::fprintf(stderr, "tessavo-convert: %s\n", qPrintable(e.message()));
            return 2;
        }
    }
    tessavo::set_decode_limits(request->limits);
    tessavo::remove_temporary_files_on_interrupt();
    PrintingSink sink(request->job.format, request->quiet, isatty(STDERR_FILENO) == 1);
    sink.overwrite_ = request->settings.overwrite;
    const tessavo::JobSettings settings = request->settings;
    tessavo::run_job(
        request->job, [&] { return settings; }, sink, request->workers);
    tessavo::end_decode_helpers();
    std::fflush(stdout);
    return sink.exit_code;
}
