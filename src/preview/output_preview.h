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

struct OutputPreview {
    // The output's picture (an icon's largest entry), shrunk to fit the box it was made
    // for when larger, else at its own size.
    QImage picture;
    // The size the resize step gave (a vector: the size it was drawn at); an icon's
    // largest entry may differ from it.
    QSize size;
    // An icon's other entries at their own size, largest first: those that fit side by
    // side in the box's width, the smallest kept first.
    std::vector<QImage> smaller_entries;
    qint64 bytes = 0;  // the size of the file a conversion writes
};

// Encodes `prepared` as a conversion to `format` does and decodes the bytes back. `box` is
// where the picture is shown; for an icon with several entries the row of the smaller ones
// takes its bottom. Throws Error when the encoder fails.
OutputPreview preview_output(const PreparedSource& prepared, const QString& format,
                             const ConvertOptions& options, QSize box);

// The pictures in `bytes` of our own output format `format` (an OUTPUT_FORMATS name),
// every entry of an icon. Throws Error when they cannot be read back.
std::vector<QImage> decode_output(const QByteArray& bytes, const QString& format);

// "14.2 KB": a file's size as the size text under the processed picture gives it.
QString byte_size_text(qint64 bytes);

// The gap between the picture and the row of an icon's smaller entries, and between those.
inline constexpr int ENTRY_GAP = 8;

}  // namespace tessavo
