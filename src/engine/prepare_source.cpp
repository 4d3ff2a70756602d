#include "engine/prepare_source.h"

#include "engine/load_image.h"
#include "engine/process_image.h"

namespace tessavo {

PreparedSource prepare_source(const QString& path, const QString& format, const ConvertOptions& options) {
    PreparedSource prepared;
    prepared.image = process_image(open_for_conversion(path, format, &options), options);
    return prepared;
}

}  // namespace tessavo
