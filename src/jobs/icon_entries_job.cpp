/*
 * Takes one icon source apart into picture files and sums the result up in a single outcome. The
 * source is decoded in one call, then its entries are encoded and written one by one. A failed
 * entry adds its reason to a running chain and the loop goes on, while a failure before the loop
 * ends the whole extraction. An empty chain means success.
 */
#include "jobs/icon_entries_job.h"

#include <sys/stat.h>

#include "decode/decode_client.h"
#include "engine/errors.h"
#include "engine/file_names.h"
#include "engine/file_output.h"
#include "engine/formats.h"
#include "engine/iconset_names.h"
#include "engine/path_parts.h"
#include "engine/save_image.h"
#include "jobs/convert_file.h"
#include "jobs/output_paths.h"

namespace tessavo {
namespace {

// Follows links, so a link whose target is gone counts as absent, as does any path that stat
// cannot reach.
bool exists(const QString& path) {
    struct stat info {};
    return ::stat(encode_file_name(path).constData(), &info) == 0;
}

// The entry a reason is about; `first` for the first of the file's reasons.
Reason entry_label(const IconEntryPicture& entry, bool first) {
    if (entry.size.isValid())
        return Reason(first ? Failure::IconEntry : Failure::NextIconEntry,
                      {iconset_stem(entry.size, entry.retina)});
    return first ? Failure::IconEntryOfUnknownSize : Failure::NextIconEntryOfUnknownSize;
}

// Writes what it can; returns the reasons of the entries that failed, one after another.
Reason extract(FileOutcome& outcome, const QString& format, const JobSettings& settings,
               int& written, int& left_alone) {
    if (!settings.convert_error.isEmpty()) throw Error(settings.convert_error);
    // Decoded before the folder is made, so a source whose decoding throws leaves no empty folder
    // behind.
    const std::vector<IconEntryPicture> entries = decode_icon_entries(outcome.source);
    make_output_folder(outcome.output, outcome.source);
    const QString extension = QStringLiteral(".") + format.toLower();
    Reason failures;
    for (const IconEntryPicture& entry : entries) {
        if (!entry.error.isEmpty()) {
            failures.then(entry_label(entry, failures.isEmpty())).then(entry.error);
            continue;
        }
        const QString path =
            join_path(outcome.output, iconset_stem(entry.size, entry.retina) + extension);
        if (!settings.overwrite && exists(path)) {
            ++left_alone;
            continue;
        }
        try {
            // The picture is encoded in full before the write begins, so an encoding failure
            // leaves a file already at the path untouched.
            write_file_atomically(path, encode_image(entry.picture, format, settings.convert));
            ++written;
        } catch (const Error& e) {
            failures.then(entry_label(entry, failures.isEmpty())).then(e.reason());
        }
    }
    return failures;
}

}  // namespace

// Also the key by which run_job finds sources that share an output, so both uses must form the
// same path.
QString iconset_folder(const QString& dest_dir, const QString& source) {
    return join_path(dest_dir, path_stem(source) + QStringLiteral(".iconset"));
}

FileOutcome extract_icon_entries(const QString& source, const QString& dest_dir,
                                 const QString& format, const JobSettings& settings) {
    FileOutcome outcome;
    outcome.source = source;
    // Set before anything can throw, so a failed outcome still carries the folder.
    outcome.output = iconset_folder(dest_dir, source);
    Reason reason;
    int written = 0, left_alone = 0;
    try {
        const Reason failures = extract(outcome, format, settings, written, left_alone);
        if (failures.isEmpty()) {
            outcome.ok = true;
            // Skipped only when every file was already there: none written and three left alone is
            // skipped, one written and two left alone is not.
            outcome.skipped = written == 0 && left_alone > 0;
            return outcome;
        }
        // Named here: the folder's name may hold the source's.
        reason = Reason(Failure::Subject, {source}).then(failures);
        if (written > 0)
            reason.then(Failure::OtherEntriesWritten, {QString::number(written), outcome.output});
    } catch (...) {
        reason = reason_for_current_failure(outcome.interrupted);
    }
    outcome.error = reason.naming(source);
    return outcome;
}

}  // namespace tessavo
