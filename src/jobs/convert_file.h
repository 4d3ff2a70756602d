#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "decode/decode_client.h"
#include "jobs/job_types.h"

namespace tessavo {

class SourceLedger;

// How a batch keeps its helper busy while the converter encodes: the next file's decode is
// started once this one's is done, and taken when the next file's turn comes.
struct DecodeOverlap {
    // This file's decode, started earlier (start_decode_ahead); used when it was started
    // for the settings the file is converted with, else dropped.
    PreparedSourceAhead* ahead = nullptr;
    // Called once this file is decoded, before it is encoded.
    std::function<void()> decoded;
};

// Converts one source into `dest_dir`: forms the output path, honours the overwrite rule,
// opens, resizes and encodes. With a ledger, the source is read from wherever an earlier
// output of the job put it, and a source standing at the output path goes to the trash
// once the new bytes are ready (see SourceLedger). Never throws: every failure is reported
// in the outcome. A non-empty `output_name` is the output's file name in `dest_dir`, in place
// of the source's stem with the format's extension.
FileOutcome convert_file(const QString& source, const QString& dest_dir, const QString& format,
                         const JobSettings& settings, SourceLedger* ledger = nullptr,
                         const QString& output_name = {}, const DecodeOverlap& overlap = {});

// The decode convert_file will need for these arguments, started now; nothing when the
// file would not be decoded (its output stands and is kept, the settings are unreadable).
// One that cannot start now is decoded at the file's turn. Call it only for a source that no output
// converted before its turn lands on: it is read as it stands now.
std::optional<PreparedSourceAhead> start_decode_ahead(
    const QString& source, const QString& dest_dir, const QString& format,
    const JobSettings& settings, SourceLedger* ledger = nullptr, const QString& output_name = {});

// Inside a catch block: the reason of the failure being handled, as a file's outcome gives
// it, with `interrupted` set when the job was stopped. What is no exception of ours or of
// the standard library goes on.
Reason reason_for_current_failure(bool& interrupted);

}  // namespace tessavo
