#pragma once
// Opening a source file as a working image. The working image is a QImage:
// RGBA = Format_ARGB32, RGB = Format_RGB32, palette = Format_Indexed8, 1-bit = Format_Mono.
// Every function throws Error with a message naming the file on failure.

#include <functional>
#include <vector>

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include "engine/errors.h"
#include "engine/options.h"

class QImageReader;

namespace tessavo {

// Rasterises an SVG file at its intrinsic size into an ARGB32 image.
QImage _load_svg(const QString& path);

// Loads librsvg and reads the font configuration, as the first SVG would; starts no thread.
// For a process that forks the decoders of many SVGs, so that each need not do it again.
void preload_svg_renderer();

// Rasterises an SVG file once for each pixel size that `sizes_for` picks from the
// document's own size (pixels at 96 dpi, unrounded), in that order: each picture is the
// whole document mapped onto its size, stretched where the aspects differ. ARGB32.
std::vector<QImage> render_svg(const QString& path,
                               const std::function<std::vector<QSize>(QSizeF)>& sizes_for);

// Decodes a GIF's first frame, composed onto its logical screen, as Indexed8 with the
// transparent colour kept as a palette entry with alpha 0.
QImage load_gif(const QString& path);

// What Qt's reader says went wrong, as a kind the window can put in its own words.
Reason reader_error(const QImageReader& reader);

// HEIF (HEIC, AVIF) and JPEG XL: whether the first bytes of a file start one, and the
// decoders, which give ARGB32 or RGB32 tagged with the source's colour space, the
// orientation applied.
bool has_heif_signature(const QByteArray& head);
QImage load_heif(const QString& path);
// AVIF, a HEIF brand, through libavif: whether `head` names the brand, and the decoder,
// which gives the same as load_heif with the chroma upsampling of the format's own tools.
bool has_avif_brand(const QByteArray& head);
QImage load_avif(const QString& path);
bool has_jxl_signature(const QByteArray& head);
QImage load_jxl(const QString& path);

// Opens a raster file by its content (not its name), in the mode the decoder gives:
// GIF as Indexed8, icon containers at their largest entry, EXIF orientation applied,
// colour profiles converted to sRGB. With `shrink_for`, a JPEG that the resize step will
// shrink a lot is decoded at 1/2 of its size, still at least 11 times the final size.
QImage load_raster(const QString& path, const ConvertOptions* shrink_for = nullptr);

// The size a JPEG of `raw` size (as stored; `sideways` when its orientation turns it a
// quarter) is decoded at for `options`: half of it where the resize step shrinks enough,
// else an empty size for a decode in full. Called with a picture's oriented size and
// `sideways` false, it gives the same choice, turned.
QSize jpeg_reduced_size(QSize raw, bool sideways, const ConvertOptions& options);

// One entry of an icon container, decoded on its own: its picture (ARGB32, sRGB), or why
// it could not be had.
struct IconEntryPicture {
    QSize size;  // the picture's, or else what the directory or block type says
    bool retina = false;
    QImage picture;
    Reason error;  // set when `picture` is null
};

// The most entries read_icon_entries decodes; one more is listed as not read, for the rest.
inline constexpr int MAX_ICON_ENTRIES = 64;

// Every entry of an ICO, CUR or ICNS file, one per size (and retina kind), the deepest
// where several share one, state variants left out; ascending. A damaged entry is listed
// with its reason and does not stop the others. Throws Error naming the file for a file
// that is no icon container.
std::vector<IconEntryPicture> read_icon_entries(const QString& path);

// The conversion rule: SVG by extension, otherwise by content; RGBA unless the target
// format is GIF, which keeps the source's own mode. `shrink_for` as for load_raster.
QImage open_for_conversion(const QString& path, const QString& format,
                           const ConvertOptions* shrink_for = nullptr);

// The preview rule: SVG by extension, ".gif" in its own mode, everything else RGBA.
QImage open_for_preview(const QString& path);

// A quick first look at a large JPEG while its full decode runs: a reduced decode (1/2,
// 1/4 or 1/8) still covering `box` once fitted into it, orientation applied, RGBA, and in
// `source_size` the size the full decode will have. A null image for any other file, or
// when no reduced scale covers `box`.
QImage open_for_first_picture(const QString& path, QSize box, QSize& source_size);

}  // namespace tessavo
