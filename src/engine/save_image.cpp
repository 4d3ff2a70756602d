#include "engine/save_image.h"

#include "engine/errors.h"
#include "engine/metadata.h"
#include "engine/writers/save_encoded.h"
#include "engine/writers/writers.h"

namespace tessavo {

QByteArray encode_image(const QImage& image, const QString& format, const ConvertOptions& options,
                        const std::vector<QImage>& icon_entries) {
    const QString f = format.toUpper();
    const IconChoices icon{options.icon_sizes, icon_entries};
    if (f == QLatin1String("JPG")) return encode_jpg(image, options.quality);
    if (f == QLatin1String("WEBP")) return encode_webp(image, options.quality);
    if (f == QLatin1String("GIF")) return encode_gif(image);
    if (f == QLatin1String("ICO")) return encode_ico(image, options.ico_mode, icon);
    if (f == QLatin1String("CUR")) return encode_cur(image, options.ico_mode, icon);
    if (f == QLatin1String("ICNS")) return encode_icns(image, icon);
    if (f == QLatin1String("XBM")) return encode_xbm(image);
    if (f == QLatin1String("XPM")) return encode_xpm(image);
    if (f == QLatin1String("TIFF")) return encode_tiff(image);
    if (f == QLatin1String("SVG")) return encode_svg(image);
    if (f == QLatin1String("PNG")) return encode_png(image);
    if (f == QLatin1String("BMP")) return encode_bmp(image);
    throw Error(QStringLiteral("unknown output format \"%1\"").arg(format));
}

void _save_image(const QImage& image, const QString& save_path, const QString& format,
                 const ConvertOptions& options) {
    save_encoded(save_path, [&] { return encode_image(image, format, options); });
}

void _save_image(const PreparedSource& source, const QString& save_path, const QString& format,
                 const ConvertOptions& options) {
    save_encoded(save_path, [&] {
        return embed_metadata(encode_image(source.image, format, options, source.icon_entries), format,
                              {source.exif, source.xmp});
    });
}

}  // namespace tessavo
