#pragma once

#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

#include "engine/options.h"

namespace tessavo {

// The settings a job reads afresh for every file.
struct JobSettings {
    bool batch_mode = false;
    bool include_subdirs = false;
    bool overwrite = true;
    ConvertOptions convert;
    // Why `convert` could not be read (a size field that holds no number); a file
    // converted with these settings fails with this reason.
    QString convert_error;
};

// Fixed when the job starts: source and output folder trimmed, the output folder possibly
// replaced by its default.
struct JobRequest {
    QString source;
    QString out_dir;
    QString format;
};

struct FileOutcome {
    QString source;
    QString output;   // empty when no output path could be formed
    bool ok = false;
    bool skipped = false;  // an existing output left alone (counts as a success)
    QString error;    // why it failed, naming the file and the step
};

struct JobSummary {
    int ok = 0;
    int failed = 0;
    double seconds = 0.0;
    std::vector<FileOutcome> failures;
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
    virtual void file_done(const FileOutcome& /*outcome*/) {}
    // Checked before each file: true stops the job after the files in progress.
    virtual bool should_stop() const { return false; }
    virtual void no_images() = 0;
    virtual void finished(const JobSummary& summary, const QString& result_text) = 0;
    virtual void failed(const QString& message) = 0;
};

}  // namespace tessavo
