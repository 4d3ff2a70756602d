/*
 * Turns a list of files and folders into one icon on disk. combine_icon is the outer step: it runs
 * combine and turns whatever is thrown into the outcome's error. In between, the sources become a
 * flat file list, the rasters in it are decoded on several threads, and the vectors are drawn only
 * afterwards, because their sizes depend on the largest raster. Folder and file are written last,
 * so a source that fails to decode leaves the output path untouched.
 */
#include "jobs/combine_icon.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include <QDir>
#include <QThread>

#include "decode/decode_client.h"
#include "engine/errors.h"
#include "engine/file_names.h"
#include "engine/file_output.h"
#include "engine/formats.h"
#include "engine/icon_combine.h"
#include "engine/path_parts.h"
#include "jobs/convert_file.h"
#include "jobs/find_images.h"
#include "jobs/output_paths.h"

namespace tessavo {
namespace {

// 0 stands for any stat failure. S_ISDIR(0) is false, so combine_source_files passes a missing
// path on as a plain file.
mode_t file_type(const QString& path) {
    struct stat info {};
    return ::stat(encode_file_name(path).constData(), &info) == 0 ? info.st_mode : 0;
}

}  // namespace

// The icon written into a source folder (the window's default) is no source of the next.
QStringList combine_source_files(const QStringList& sources, const QString& output) {
    // Both sides of the comparison are made absolute and cleaned, so "icons/../app.ico" and
    // "app.ico" count as the same file.
    const QString written = QDir::cleanPath(QDir().absoluteFilePath(output));
    QStringList files;
    for (const QString& source : sources) {
        if (!S_ISDIR(file_type(source))) {
            files << source;
            continue;
        }
        for (const QString& found : _find_images(source, false))
            if (QDir::cleanPath(QDir().absoluteFilePath(found)) != written) files << found;
    }
    if (files.isEmpty()) throw Error(Failure::NoImagesToCombine);
    return files;
}

namespace {

// Splits the list between the raster pass and the vector pass. Both must use this same test, or a
// file would be taken twice or not at all.
bool is_vector(const QString& path) {
    return path_extension(path) == QLatin1String(".svg");
}

CombineSource raster_source(const QString& path) {
    // Its own size, as the entries of that size take it.
    ConvertOptions own_size;
    own_size.resize_w = own_size.resize_h = UNBOUNDED_SIDE;
    own_size.keep_ratio = true;
    PreparedSource prepared = decode_prepared_source(path, QStringLiteral("PNG"), own_size);
    CombineSource source;
    source.name = last_path_component(path);
    source.picture.rgba = prepared.image.convertToFormat(QImage::Format_ARGB32);
    const std::optional<IconsetSlot> slot = parse_iconset_stem(path_stem(path));
    // The slot read from the name is kept only if the pixels agree: a file named for 32x32 that
    // holds 64x64 becomes an ordinary source without a slot.
    if (slot && slot->pixels == source.picture.rgba.size()) source.slot = slot;
    return source;
}

}  // namespace

// Decoded a few at once: the sizes of one icon are many small files, where waiting on each
// helper in turn would cost most of the time.
std::vector<CombineSource> decode_raster_sources(const QStringList& files) {
    QStringList rasters;
    for (const QString& file : files)
        if (!is_vector(file)) rasters << file;
    // Sized before the threads start and never grown; each index is written by one thread, so the
    // slots need no lock.
    std::vector<std::optional<CombineSource>> decoded(size_t(rasters.size()));
    std::vector<std::exception_ptr> failures(decoded.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < decoded.size(); i = next++) {
            // An exception leaving a std::thread's function would end the program, so it is parked
            // in its file's slot.
            try {
                decoded[i] = raster_source(rasters[qsizetype(i)]);
            } catch (...) {
                failures[i] = std::current_exception();  // rethrown below, in source order
            }
        }
    };
    // At most one thread per file: 8 cores and 3 files give 3 threads, two in the pool and the
    // caller. The inner max keeps the upper bound at 1 for an empty list, as std::clamp needs
    // bounds in order.
    const size_t threads = std::clamp<size_t>(size_t(QThread::idealThreadCount()), 1,
                                              std::max<size_t>(decoded.size(), 1));
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
    std::vector<CombineSource> sources;
    for (size_t i = 0; i < decoded.size(); ++i) {
        // If files 2 and 5 failed, 2 is reported, whichever failed first in time. Past this check
        // the slot is known to be filled, which the dereference below relies on.
        if (failures[i]) std::rethrow_exception(failures[i]);
        sources.push_back(std::move(*decoded[i]));
    }
    return sources;
}

namespace {

// Drawn at the largest entry's size and at each entry's own.
CombineSource vector_source(const QString& path, const QString& format, int largest_side,
                            const std::vector<int>& sides, const ConvertOptions& options) {
    ConvertOptions drawing = options;
    drawing.resize_w = drawing.resize_h = largest_side;
    drawing.keep_ratio = true;
    drawing.ico_mode = IcoMode::Multi;
    drawing.icon_sizes = sides;
    PreparedSource prepared = decode_prepared_source(path, format, drawing);
    CombineSource source;
    source.name = last_path_component(path);
    source.vector = true;
    source.picture.rgba = prepared.image.convertToFormat(QImage::Format_ARGB32);
    source.picture.drawn = std::move(prepared.icon_entries);
    return source;
}

// "icons/app.iconset/" loses its last slash, while "/" stays as it is.
QString dropped_separators(QString path) {
    while (path.size() > 1 && is_path_separator(path.back())) path.chop(1);
    return path;
}

bool exists(const QString& path) {
    return file_type(path) != 0;
}

// Needs at least one source. Fills the outcome as it goes, so that combine_icon still has the
// output path if a later step throws.
void combine(CombineOutcome& outcome, const QStringList& sources, const QString& dest_dir,
             const QString& out_name, const QString& format, const JobSettings& settings) {
    if (!settings.convert_error.isEmpty()) throw Error(settings.convert_error);
    outcome.file.output = join_path(
        dest_dir, out_name.isEmpty() ? combined_icon_name(sources.front(), format) : out_name);
    // Decided before anything is decoded. The plain return means combine_icon marks a skipped icon
    // as ok too.
    if (!settings.overwrite && exists(outcome.file.output)) {
        outcome.file.skipped = true;
        return;
    }
    const QStringList files = combine_source_files(sources, outcome.file.output);
    outcome.sources = int(files.size());
    const QByteArray bytes = combined_icon_bytes(decode_raster_sources(files), files, format,
                                                 settings.convert, outcome.report);
    make_output_folder(dest_dir, sources.front());
    write_file_atomically(outcome.file.output, bytes);
}

}  // namespace

QByteArray combined_icon_bytes(std::vector<CombineSource> pictures, const QStringList& files,
                               const QString& format, const ConvertOptions& options,
                               QStringList& report) {
    // Rasters of 48x48 and 300x200 give 300; with vectors alone it stays 0 and the options decide
    // the ladder.
    int largest = 0;
    for (const CombineSource& source : pictures)
        largest = std::max({largest, source.picture.rgba.width(), source.picture.rgba.height()});
    // Vectors are drawn at the sizes the rasters call for; alone, at the ladder up to the
    // size chosen for icons (256 by default).
    const QSize ladder_top =
        largest > 0 ? QSize(largest, largest) : QSize(options.resize_w, options.resize_h);
    const std::vector<int> sides = combined_entry_sides(format, ladder_top, options);
    for (const QString& file : files)
        if (is_vector(file))
            pictures.push_back(vector_source(
                file, format, std::max(largest, *std::max_element(sides.begin(), sides.end())),
                sides, options));
    // The encoder gets the same sides the vectors were drawn at, so that the drawn pictures match
    // its entries.
    ConvertOptions combined = options;
    combined.icon_sizes = sides;
    return encode_combined_icon(pictures, format, combined, report);
}

QString combined_icon_name(const QString& first_source, const QString& format) {
    const QString cleaned = dropped_separators(first_source);
    QString stem = path_stem(cleaned);
    if (stem.isEmpty()) stem = last_path_component(QDir(cleaned).absolutePath());
    return stem + u'.' + format.toLower();
}

CombineOutcome combine_icon(const QStringList& sources, const QString& dest_dir,
                            const QString& out_name, const QString& format,
                            const JobSettings& settings) {
    CombineOutcome outcome;
    outcome.file.source = sources.isEmpty() ? QString() : sources.front();
    Reason reason;
    try {
        if (sources.isEmpty()) throw Error(Failure::NoSourceToCombine);
        combine(outcome, sources, dest_dir, out_name, format, settings);
        outcome.file.ok = true;
        return outcome;
    } catch (...) {
        reason = reason_for_current_failure(outcome.file.interrupted);
    }
    // The encoding may have filled part of the report before a later step, such as the write,
    // failed.
    outcome.report.clear();
    // A reason that doesn't name the first source is prefixed with the output path, or with that
    // source if the failure came before the output was set.
    outcome.file.error =
        reason.names(outcome.file.source) || outcome.file.source.isEmpty()
            ? reason
            : Reason(Failure::Subject,
                     {outcome.file.output.isEmpty() ? outcome.file.source : outcome.file.output})
                  .then(reason);
    return outcome;
}

}  // namespace tessavo
