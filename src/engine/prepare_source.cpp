#include "engine/prepare_source.h"

#include <algorithm>

#include "engine/formats.h"
#include "engine/icon_sizes.h"
#include "engine/load_image.h"
#include "engine/metadata.h"
#include "engine/process_image.h"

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

}  // namespace

PreparedSource prepare_source(const QString& path, const QString& format,
                              const ConvertOptions& options) {
    return prepare_source(path, path, format, options);
}

PreparedSource prepare_source(const QString& name, const QString& path, const QString& format,
                              const ConvertOptions& options) {
    if (path_extension(name) == QLatin1String(".svg")) return prepare_vector(path, format, options);
    PreparedSource prepared;
    prepared.image = process_image(open_for_conversion(path, format, &options), options);
    if (options.keep_metadata && carries_metadata(format)) {
        SourceMetadata metadata = read_metadata(path);
        prepared.exif = std::move(metadata.exif);
        prepared.xmp = std::move(metadata.xmp);
    }
    return prepared;
}

}  // namespace tessavo
