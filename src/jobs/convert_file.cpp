#include "jobs/convert_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <new>
#include <system_error>

#include "decode/decode_client.h"
#include "engine/errors.h"
#include "engine/file_names.h"
#include "engine/file_output.h"
#include "engine/path_parts.h"
#include "engine/save_image.h"
#include "jobs/output_paths.h"
#include "jobs/source_ledger.h"

namespace tessavo {
namespace {

// Writes the encoded bytes over whatever is at the output, sending a source there to the
// trash first; a failed write brings it back.
void write_output(FileOutcome& outcome, const QByteArray& bytes, SourceLedger* ledger) {
    if (!ledger) {
        write_file_atomically(outcome.output, bytes);
        return;
    }
    const SourceLedger::Replacement replacement =
        ledger->before_replacing(outcome.output, outcome.source);
    try {
        write_file_atomically(outcome.output, bytes);
    } catch (...) {
        ledger->writing_failed(replacement);
        throw;
    }
    outcome.trashed = replacement.trashed();
}

// The folder with its missing parents, whatever bytes its name has.
bool make_folder(const QString& folder) {
    const std::filesystem::path path(encode_file_name(folder).toStdString());
    std::error_code failure;
    if (std::filesystem::is_directory(path, failure)) return true;
    std::filesystem::create_directories(path, failure);
    return std::filesystem::is_directory(path, failure);
}

bool exists(const QString& path) {
    struct stat info {};
    return ::stat(encode_file_name(path).constData(), &info) == 0;
}

QString output_of(const QString& source, const QString& dest_dir, const QString& format,
                  const QString& output_name) {
    return output_name.isEmpty() ? output_path(dest_dir, source, format)
                                 : join_path(dest_dir, output_name);
}

void convert(FileOutcome& outcome, const QString& dest_dir, const QString& format,
             const JobSettings& settings, SourceLedger* ledger, const QString& output_name,
             const DecodeOverlap& overlap) {
    if (!settings.convert_error.isEmpty()) throw Error(settings.convert_error);
    if (dest_dir.isEmpty() || !make_folder(dest_dir))
        throw Error(Failure::CannotCreateOutputFolder, {dest_dir});
    outcome.output = output_of(outcome.source, dest_dir, format, output_name);
    if (!settings.overwrite && exists(outcome.output)) {
        outcome.skipped = true;
        return;
    }
    const QString read_from = ledger ? ledger->readable_path(outcome.source) : outcome.source;
    PreparedSource source;
    if (overlap.ahead && overlap.ahead->started_for(read_from, format, settings.convert)) {
        source = overlap.ahead->take();
    } else {
        if (overlap.ahead) overlap.ahead->drop();  // started for other settings
        source = decode_prepared_source(read_from, format, settings.convert);
    }
    if (overlap.decoded) overlap.decoded();
    // Encoded in full before anything at the output is touched.
    write_output(outcome, encode_prepared(source, format, settings.convert), ledger);
}

}  // namespace

FileOutcome convert_file(const QString& source, const QString& dest_dir, const QString& format,
                         const JobSettings& settings, SourceLedger* ledger,
                         const QString& output_name, const DecodeOverlap& overlap) {
    FileOutcome outcome;
    outcome.source = source;
    Reason reason;
    try {
        convert(outcome, dest_dir, format, settings, ledger, output_name, overlap);
        outcome.ok = true;
        return outcome;
    } catch (...) {
        reason = reason_for_current_failure(outcome.interrupted);
    }
    // Every reason names the file, whichever step it came from.
    outcome.error = reason.naming(source);
    return outcome;
}

std::optional<PreparedSourceAhead> start_decode_ahead(
    const QString& source, const QString& dest_dir, const QString& format,
    const JobSettings& settings, SourceLedger* ledger, const QString& output_name) {
    // The checks convert makes before it decodes, so that no file is decoded for nothing;
    // convert makes them again at the file's turn.
    if (!settings.convert_error.isEmpty() || dest_dir.isEmpty()) return std::nullopt;
    try {
        if (!settings.overwrite && exists(output_of(source, dest_dir, format, output_name)))
            return std::nullopt;
        return std::optional<PreparedSourceAhead>(std::in_place,
                                                  ledger ? ledger->readable_path(source) : source,
                                                  format, settings.convert);
    } catch (const Error&) {
        return std::nullopt;  // the file's turn meets the same failure and reports it
    }
}

Reason reason_for_current_failure(bool& interrupted) {
    try {
        throw;
    } catch (const Interrupted& e) {
        interrupted = true;
        return e.reason();
    } catch (...) {
        return current_failure();
    }
}

}  // namespace tessavo
