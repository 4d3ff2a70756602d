// tessavo-convert: the window's conversion job without the window.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSet>

#include "cli/cli_options.h"
#include "decode/decode_client.h"
#include "decode/helper_process.h"
#include "engine/errors.h"
#include "engine/file_names.h"
#include "engine/file_output.h"
#include "engine/formats.h"
#include "engine/memory_reuse.h"
#include "jobs/combine_icon.h"
#include "jobs/output_paths.h"
#include "jobs/run_job.h"

namespace {

// Ctrl-C: the files in progress end as "interrupted", no other starts, and the summary of
// what finished is printed. A second one ends the process at once, as the signal would.
std::atomic<bool> interrupted{false};

// Text for the terminal: a name's bytes that are not UTF-8 written as \xNN.
QByteArray shown(const QString& text) {
    // The QByteArray returned is a temporary: callers take constData() inside the print call
    // itself, where the bytes last until that call ends. A pointer kept past the statement would
    // dangle.
    return tessavo::printable_name(text).toLocal8Bit();
}

// Per-file lines on stderr, counted "[n/N]" when a person watches the terminal; the result
// text, exactly as the window shows it, last on stdout.
class PrintingSink : public tessavo::JobSink {
public:
    PrintingSink(QString format, bool quiet, bool counted)
        : format_(std::move(format)), quiet_(quiet), counted_(counted) {}

    // Stays 0 unless a callback changes it: finished() sets 0 or 1 by the failures, no_images()
    // and failed() set 2. main reads it after run_job, and an interruption overrides it.
    int exit_code = 0;

    void replacing_in_place(const QStringList& sources) override {
        if (quiet_) return;
        std::fprintf(stderr,
                     sources.size() == 1
                         ? "tessavo-convert: %d source file is converted onto its own name and "
                           "will be replaced%s\n"
                         : "tessavo-convert: %d source files are converted onto their own names "
                           "and will be replaced%s\n",
                     int(sources.size()), trash_ ? " (each goes to the trash first)" : "");
    }
    // The total is stored before the early return, since file_done needs it for "[n/N]" also when
    // there are no collisions.
    void started(int total, const std::vector<QStringList>& collisions) override {
        total_ = total;
        if (quiet_ || collisions.empty()) return;
        std::fprintf(stderr, "tessavo-convert: sources sharing an output file, in %d groups; %s:\n",
                     int(collisions.size()),
                     !overwrite_ ? "the first output written (or a file already there) stays"
                     : trash_    ? "each output is written in turn and the last one stays; a "
                                   "source it replaces goes to the trash first"
                                 : "each output is written in turn and the last one stays, but "
                                   "no output replaces another source");
        // Members of a group share one output, so the first one's stem names it for all; a group
        // must not be empty. With the stem "a" and the format "ICO" the name shown is "a.ico".
        for (const QStringList& group : collisions)
            std::fprintf(
                stderr, "  %s -> %s\n", shown(group.join(QStringLiteral(", "))).constData(),
                shown(tessavo::path_stem(group.first()) + u'.' + format_.toLower()).constData());
    }
    // Failed and skipped files count too, so the third outcome of 12 shows "[3/12] " whatever
    // became of it. done_ is a plain int without a lock, so calls must not overlap.
    void file_done(const tessavo::FileOutcome& outcome) override {
        ++done_;
        if (quiet_) return;
        const QString count =
            counted_ ? QStringLiteral("[%1/%2] ").arg(done_).arg(total_) : QString();
        if (outcome.ok)
            std::fprintf(stderr, "%s%s -> %s%s\n", qPrintable(count),
                         shown(outcome.source).constData(), shown(outcome.output).constData(),
                         outcome.skipped   ? " (exists, left alone)"
                         : outcome.trashed ? " (the source file there went to the trash)"
                                           : "");
        else
            std::fprintf(stderr, "%s%s\n", qPrintable(count),
                         shown(outcome.error.english()).constData());
    }
    void no_images() override {
        std::printf("%s\n", qPrintable(QStringLiteral("文件夹中未找到图片")));
        exit_code = 2;
    }
    // The text is printed even when quiet. One failed file among many is enough for exit code 1.
    void finished(const tessavo::JobSummary& summary, const QString& text) override {
        std::printf("%s\n", qPrintable(text));
        exit_code = summary.failed > 0 ? 1 : 0;
    }
    void failed(const tessavo::Reason& reason) override {
        std::fprintf(stderr, "tessavo-convert: %s\n", shown(reason.english()).constData());
        exit_code = 2;
    }

    // Reads this file's own flag, which on_interrupt sets; the decode client keeps a separate one
    // for the decodes in progress.
    bool should_stop() const override { return interrupted.load(); }

    // These two only choose the wording of the messages. They are not constructor arguments, so
    // they must be set before the job starts calling the sink.
    bool overwrite_ = true;
    bool trash_ = false;

private:
    QString format_;
    bool quiet_;
    bool counted_;
    int total_ = 0;
    int done_ = 0;
};

// exchange returns the earlier value: false on the first Ctrl-C, which goes on to
// interrupt_decodes, and true on the second. This runs as a signal handler, so the first press
// does no more than set lock-free atomics.
void on_interrupt(int) {
    if (interrupted.exchange(true)) {
        // Must come before the raise, or the signal would return to on_interrupt. SIGINT is
        // blocked while its handler runs, so the raised one stays pending until the return.
        tessavo::remove_temporary_files_on_interrupt();
        std::raise(SIGINT);  // taken by that handler once this one returns
        return;
    }
    // A decode waiting for its helper looks at this flag about every 100 ms, then ends the helper
    // and throws Interrupted.
    tessavo::interrupt_decodes();
}

// --combine: one icon from every source; stderr says where each entry came from.
int combine(const tessavo::CliRequest& request) {
    // Only the paths are used here: the output goes to combine_dir, not to each source's out_dir.
    // The list must not be empty, as front() is taken below.
    QStringList sources;
    for (const tessavo::JobSource& source : request.job.sources) sources << source.path;
    try {
        tessavo::make_output_folder(request.combine_dir, sources.front());
        tessavo::check_output_folder_writable(request.combine_dir);
    } catch (const tessavo::Error& e) {
        std::fprintf(stderr, "tessavo-convert: %s\n", shown(e.message()).constData());
        return 2;
    }
    tessavo::set_decode_limits(request.limits);
    // main returns through this function before it installs on_interrupt, so here even the first
    // Ctrl-C does not reach that handler.
    tessavo::remove_temporary_files_on_interrupt();
    const auto started = std::chrono::steady_clock::now();
    const tessavo::CombineOutcome outcome = tessavo::combine_icon(
        sources, request.combine_dir, request.combine_name, request.job.format, request.settings);
    tessavo::end_decode_helpers();
    // Measured after the helpers have ended, so the time includes waiting for them to exit.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!request.quiet) {
        if (outcome.file.ok)
            std::fprintf(stderr, "%d sources -> %s%s\n", outcome.sources,
                         shown(outcome.file.output).constData(),
                         outcome.file.skipped ? " (exists, left alone)" : "");
        else
            std::fprintf(stderr, "%s\n", shown(outcome.file.error.english()).constData());
        // The report is printed after a failure as well as after a success.
        for (const QString& line : outcome.report)
            std::fprintf(stderr, "  %s\n", shown(line).constData());
    }
    // The icon counts as one file however many sources went in: five sources give 1 done and 0
    // failed, or 0 and 1.
    std::printf("%s\n", qPrintable(tessavo::result_text(outcome.file.ok ? 1 : 0,
                                                        outcome.file.ok ? 0 : 1, seconds)));
    std::fflush(stdout);
    return outcome.file.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A fork copies only the calling thread, so a lock held by another thread at that moment would
    // stay locked in the child.
    tessavo::start_decode_zygote();  // before any thread starts
    tessavo::keep_freed_memory_for_reuse();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessavo-convert"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSAVO_VERSION));

    // Not app.arguments(): Qt decodes them as it decodes file names, losing every byte of a
    // name that is not UTF-8.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << tessavo::decode_file_name(QByteArray(argv[i]));
    int exit_code = 0;
    const std::optional<tessavo::CliRequest> request = tessavo::parse_cli(arguments, exit_code);
    if (!request) return exit_code;
    if (request->combine) return combine(*request);
    // Every output folder is made, and must take files, before anything is decoded.
    QSet<QString> checked;
    // Sources often share a folder, so the set keeps each from being checked twice. The first
    // folder that fails ends the run with 2.
    for (const tessavo::JobSource& source : request->job.sources) {
        if (checked.contains(source.out_dir)) continue;
        checked.insert(source.out_dir);
        try {
            tessavo::make_output_folder(source.out_dir, source.path);
            tessavo::check_output_folder_writable(source.out_dir);
        } catch (const tessavo::Error& e) {
            std::fprintf(stderr, "tessavo-convert: %s\n", shown(e.message()).constData());
            return 2;
        }
    }
    tessavo::set_decode_limits(request->limits);
    // Called before sigaction, so that on_interrupt is the handler in place for the first Ctrl-C.
    tessavo::remove_temporary_files_on_interrupt();
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    // Restartable system calls in progress resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    // With stderr sent to a file or pipe, isatty gives 0 and the lines carry no counter.
    PrintingSink sink(request->job.format, request->quiet, isatty(STDERR_FILENO) == 1);
    sink.overwrite_ = request->settings.overwrite;
    sink.trash_ = request->job.trash_replaced_sources;
    // The lambda below hands out a copy of this whenever it is asked, so the settings stay the
    // same throughout the run.
    const tessavo::JobSettings settings = request->settings;
    tessavo::run_job(
        request->job, [&] { return settings; }, sink, request->workers);
    tessavo::end_decode_helpers();
    std::fflush(stdout);
    // 128 + 2 = 130, the shell's convention for a process ended by SIGINT. It takes precedence
    // over the sink's code, even if no file failed.
    return interrupted.load() ? 128 + SIGINT : sink.exit_code;
}
