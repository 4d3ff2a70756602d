#pragma once
// What the processed canvas shows: the bytes a conversion would write, decoded back, so
// that flattening onto white, palettes, dithering and lossy quality show as they will be.
// Pure functions on images; any thread.

#include <vector>

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include "engine/options.h"
#include "engine/prepare_source.h"

namespace tessavo {

// What fits on a canvas of an output: the picture and, for an icon, rows of its smaller
// entries along the bottom, each entry at its own size.
struct OutputLayout {
    // The output's picture (an icon's largest entry) shrunk to fit what the rows leave of
    // the box when larger, else at its own size.
    QImage picture;
    // The smaller entries shown, largest first, the top row first. Every entry that fits
    // across the box is shown, a row wrapping onto the next; the rows take at most half the
    // box's height, the largest entries leaving first when they would take more.
    std::vector<std::vector<QImage>> rows;
};

struct OutputPreview {
    // The output's picture (an icon's largest entry) at its own size, or shrunk to the
    // smallest size that covers the `cover` it was made for: enough for any later layout.
    QImage picture;
    // The size of that picture in the file (an icon's largest entry, an SVG's own size).
    QSize written;
    // An icon's other entries at their own size, largest first, one per size.
    std::vector<QImage> smaller_entries;
    qint64 bytes = 0;  // the size of the file a conversion writes
    // Laid out for `box` already, off the window thread.
    QSize box;
    OutputLayout layout;
};

// Encodes `prepared` as a conversion to `format` does and decodes the bytes back, laid
// out for `box` (where the picture is shown, in screen pixels) and kept large enough to be
// laid out again for any box within `cover`. Throws Error when the encoder fails.
OutputPreview preview_output(const PreparedSource& prepared, const QString& format,
                             const ConvertOptions& options, QSize box, QSize cover);
inline OutputPreview preview_output(const PreparedSource& prepared, const QString& format,
                                    const ConvertOptions& options, QSize box) {
    return preview_output(prepared, format, options, box, box);
}

// The same for `bytes` already encoded as `format`.
OutputPreview preview_written(const QByteArray& bytes, const QString& format, QSize box,
                              QSize cover);

// Lays `output` out for `box`.
OutputLayout lay_out_output(const OutputPreview& output, QSize box);

// The pictures in `bytes` of our own output format `format` (an OUTPUT_FORMATS name),
// every entry of an icon. Throws Error when they cannot be read back.
std::vector<QImage> decode_output(const QByteArray& bytes, const QString& format);

// "14.2 KB": a file's size as the size text under the processed picture gives it.
QString byte_size_text(qint64 bytes);

// The gap between the picture and the row of an icon's smaller entries, and between those.
inline constexpr int ENTRY_GAP = 8;

}  // namespace tessavo
