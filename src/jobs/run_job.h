#pragma once

#include <QString>

#include "jobs/job_types.h"

namespace tessavo {

// "✅ 完成！成功 {ok} 个[，失败 {failed} 个]，耗时 {seconds:.1f}s"
QString result_text(int ok, int failed, double seconds);

// Converts the request's single file, or every image of its folder when batch_mode is set,
// reading `settings` afresh before each file, and reports through `sink`. Never throws.
JobSummary run_job(const JobRequest& request, const SettingsSource& settings, JobSink& sink);

}  // namespace tessavo
