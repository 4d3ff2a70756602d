/*
 * Looks the requested name up among the output formats and leaves the encoding to the entry found.
 * For a prepared source, metadata is embedded into the finished bytes, so encoding comes first and
 * a failure there embeds nothing.
 */
#include "engine/save_image.h"

#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/metadata.h"

namespace tessavo {

QByteArray encode_image(const QImage& image, const QString& format, const ConvertOptions& options,
                        const std::vector<QImage>& icon_entries) {
    const OutputFormat* output = find_output_format(format);
    if (!output) throw Error(Failure::UnknownOutputFormat, {format});
    return output->encode(image, options, icon_entries);
}

QByteArray encode_prepared(const PreparedSource& source, const QString& format,
                           const ConvertOptions& options) {
    return embed_metadata(encode_image(source.image, format, options, source.icon_entries), format,
                          source.metadata);
}

}  // namespace tessavo
