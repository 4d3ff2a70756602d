#include "engine/save_image.h"

#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/writers/save_encoded.h"

namespace tessavo {

QByteArray encode_image(const QImage& image, const QString& format, const ConvertOptions& options) {
    const OutputFormat* output = find_output_format(format);
    if (!output) throw Error(QStringLiteral("unknown output format \"%1\"").arg(format));
    return output->encode(image, options);
}

void _save_image(const QImage& image, const QString& save_path, const QString& format,
                 const ConvertOptions& options) {
    save_encoded(save_path, [&] { return encode_image(image, format, options); });
}

}  // namespace tessavo
