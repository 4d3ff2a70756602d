#pragma once

#include <QString>

#include "jobs/job_types.h"

namespace tessavo {

// "✅ 完成！成功 {ok} 个[，失败 {failed} 个]，耗时 {seconds:.1f}s"
QString result_text(int ok, int failed, double seconds);

// Converts each source of the request in its order: a file, or every image of a folder
// (with its subfolders when include_subdirs is set), reading `settings` afresh before each
// file, and reports through `sink`. Never throws. Files are converted by `workers` threads
// at once (0: one per core); files that map to the same output, or whose output lands on
// another's source, are converted in scan order by one worker. `settings` and `sink` are
// called under one lock, from whichever thread converts the file.
JobSummary run_job(const JobRequest& request, const SettingsSource& settings, JobSink& sink,
                   int workers = 0);

}  // namespace tessavo
