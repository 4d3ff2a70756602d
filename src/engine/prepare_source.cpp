#include "engine/prepare_source.h"

#include <algorithm>

#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/icon_sizes.h"
#include "engine/image_limits.h"
#include "engine/load_image.h"
#include "engine/process_image.h"
#include "engine/resize.h"

namespace tessavo {
namespace {

// A vector is drawn at the size of the output, and again at each icon entry's own size:
// a resample of one large picture would blur the small entries of pixel-grid designs.
PreparedSource prepare_vector(const QString& path, const QString& format,
                              const ConvertOptions& options) {
    std::vector<QImage> pictures = render_svg(path, [&](QSizeF document) {
        const QSize size = vector_output_size(document, options);
        std::vector<QSize> sizes{size};
        for (const QSize& entry : icon_picture_sizes(format, size, options))
            if (entry != size) sizes.push_back(entry);  // the entry takes the image itself
        return sizes;
    });
    PreparedSource prepared;
    prepared.image = std::move(pictures.front());
    prepared.icon_entries.assign(std::make_move_iterator(pictures.begin() + 1),
                                 std::make_move_iterator(pictures.end()));
    return prepared;
}

// Entry sizes chosen by the user are taken from the source itself, as a vector is drawn
// at each: the resize step's box (256 by default) bounds the default ladder, not them, and
// a 512 entry made by enlarging the 256 picture would be a blur of it. An entry larger
// than the source is one enlargement of the source.
std::vector<QImage> entries_from_source(const QImage& source, const QImage& image,
                                        const QString& format, const ConvertOptions& options) {
    std::vector<QImage> entries;
    for (const QSize& size : icon_picture_sizes(format, image.size(), options)) {
        if (size == image.size()) continue;  // the entry takes the image itself
        entries.push_back(size == source.size() ? source : resize_lanczos(source, size));
    }
    return entries;
}

bool entries_chosen(const QString& format, const ConvertOptions& options) {
    return !options.icon_sizes.empty() && icon_sizes_problem(format, options.icon_sizes).isEmpty();
}

}  // namespace

const ConvertOptions* decode_shrink_for(const QString& format, const ConvertOptions& options) {
    return entries_chosen(format, options) ? nullptr : &options;
}

PreparedSource prepare_opened(QImage opened, const QString& format, const ConvertOptions& options) {
    PreparedSource prepared;
    if (entries_chosen(format, options)) {
        prepared.image = process_image(opened, options);
        prepared.icon_entries = entries_from_source(opened, prepared.image, format, options);
    } else {
        // Handed over, so that the resize may let the source go as it goes: the memory
        // budget counts on it.
        prepared.image = process_image(std::move(opened), options);
    }
    return prepared;
}

PreparedSource prepare_source(const QString& path, const QString& format,
                              const ConvertOptions& options) {
    return prepare_source(path, path, format, options);
}

PreparedSource prepare_source(const QString& name, const QString& path, const QString& format,
                              const ConvertOptions& options) {
    if (path_extension(name) == QLatin1String(".svg")) return prepare_vector(path, format, options);
    return prepare_opened(open_for_conversion(path, format, decode_shrink_for(format, options)),
                          format, options);
}

}  // namespace tessavo

namespace tessavo {

qint64 conversion_working_set(QSize picture, qint64 decoder_bytes, const ConvertOptions& options) {
    QSize target = picture;
    try {
        target = resize_step_size(picture, options);
    } catch (const Error&) {
        // The resize step refuses such a box before it allocates anything.
    }
    // And a target past the limit, with its own message.
    if (picture_bytes(target) > MAX_IMAGE_BYTES) target = picture;
    const qint64 source = picture_bytes(picture);
    const qint64 resizing = target == picture ? 0 : source + resize_working_bytes(picture, target);
    return std::max(
        {source + std::max<qint64>(decoder_bytes, 0), resizing, 3 * picture_bytes(target)});
}

}  // namespace tessavo
