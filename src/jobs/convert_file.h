#pragma once

#include <QString>

#include "jobs/job_types.h"

namespace tessavo {

class SourceLedger;

// Converts one source into `dest_dir`: forms the output path, honours the overwrite rule,
// opens, resizes and encodes. With a ledger, the source is read from wherever an earlier
// output of the job put it, and a source standing at the output path goes to the trash
// once the new bytes are ready (see SourceLedger). Never throws: every failure is reported
// in the outcome. A non-empty `output_name` is the output's file name in `dest_dir`, in place
// of the source's stem with the format's extension.
FileOutcome convert_file(const QString& source, const QString& dest_dir, const QString& format,
                         const JobSettings& settings, SourceLedger* ledger = nullptr,
                         const QString& output_name = {});

// Inside a catch block: the reason of the failure being handled, as a file's outcome gives
// it, with `interrupted` set when the job was stopped. What is no exception of ours or of
// the standard library goes on.
Reason reason_for_current_failure(bool& interrupted);

}  // namespace tessavo
