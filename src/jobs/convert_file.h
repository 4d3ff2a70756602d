#pragma once

#include <QString>

#include "jobs/job_types.h"

namespace tessavo {

// Converts one source into `dest_dir`: forms the output path, honours the overwrite rule,
// opens, resizes and encodes. Never throws: every failure is reported in the outcome.
FileOutcome convert_file(const QString& source, const QString& dest_dir, const QString& format,
                         const JobSettings& settings);

}  // namespace tessavo
