#pragma once

#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

#include "engine/errors.h"
#include "engine/options.h"

namespace tessavo {

// The settings a job reads afresh for every file.
struct JobSettings {
    // Whether the window's source is a folder; read once, when the window starts a job.
    bool batch_mode = false;
    bool include_subdirs = false;
    bool overwrite = true;
    ConvertOptions convert;
    // Why `convert` could not be read (a size field that holds no number); a file
    // converted with these settings fails with this reason.
    Reason convert_error;
};

// One source of a job: a file, or a folder whose images are all converted, and the folder
// its outputs go to. Trimmed, the output folder possibly replaced by its default.
struct JobSource {
    QString path;
    QString out_dir;
    bool folder = false;
    // The output's file name, for a file source that the job names its output for; empty
    // for the source's stem with the format's extension.
    QString out_name = {};
};

// Fixed when the job starts.
struct JobRequest {
    std::vector<JobSource> sources;
    QString format;
    // An existing file that an output replaces and that is one of the job's sources goes to
    // the desktop trash instead of being overwritten, where a trash is available.
    bool trash_replaced_sources = false;
    // Take each icon source apart instead: its entries go into an .iconset folder beside
    // the output (see extract_icon_entries), each in `format`.
    bool all_entries = false;
};

// The window's kind of job: one source, a folder when `folder` is set.
inline JobRequest one_source_job(QString source, QString out_dir, QString format, bool folder) {
    JobRequest request;
    request.sources.push_back({std::move(source), std::move(out_dir), folder});
    request.format = std::move(format);
    return request;
}

struct FileOutcome {
    QString source;
    QString output;  // empty when no output path could be formed
    bool ok = false;
    bool skipped = false;  // an existing output left alone (counts as a success)
    bool trashed = false;  // the source that stood at `output` went to the trash first
    // Stopped by an interrupt (Ctrl-C) before it finished: neither converted nor counted
    // as a failure.
    bool interrupted = false;
    Reason error;  // why it failed, naming the file and the step
};

struct JobSummary {
    int ok = 0;
    int failed = 0;
    double seconds = 0.0;
    std::vector<FileOutcome> failures;
    QStringList trashed;  // the sources moved to the trash (their former paths), in scan order
};

// Returns a fresh snapshot of the settings; called before each file, from the job's thread.
using SettingsSource = std::function<JobSettings()>;

// What the job reports, in this order: each file as it finishes, then exactly one of
// no_images / finished / failed. Called on the thread that runs the job.
class JobSink {
public:
    virtual ~JobSink() = default;
    // After the scan, before the first file: how many files will be converted, and the
    // groups of sources (in scan order) that map to one output file, where the last wins.
    virtual void started(int /*total*/, const std::vector<QStringList>& /*collisions*/) {}
    // After the scan, just before `started`, when overwriting is on and some sources are
    // converted onto their own names: those sources, in scan order. Each is replaced by its
    // output (or goes to the trash first, where the job asks for that).
    virtual void replacing_in_place(const QStringList& /*sources*/) {}
    // Just before a file is converted; several may be in progress at once.
    virtual void file_started(const QString& /*source*/) {}
    virtual void file_done(const FileOutcome& /*outcome*/) {}
    // Checked before each file: true stops the job after the files in progress.
    virtual bool should_stop() const { return false; }
    virtual void no_images() = 0;
    virtual void finished(const JobSummary& summary, const QString& result_text) = 0;
    virtual void failed(const Reason& reason) = 0;
};

}  // namespace tessavo
