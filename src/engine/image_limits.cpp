#include "engine/image_limits.h"

#include "engine/errors.h"

namespace tessavo {
namespace {
AllocationGate allocation_gate = nullptr;
}  // namespace

void set_allocation_gate(AllocationGate gate) {
    allocation_gate = gate;
}

void check_image_limit(const QSize& size, const QString& path) {
    if (size.width() <= 0 || size.height() <= 0)
        throw Error(QStringLiteral("%1: the image has no pixels (%2x%3)")
                        .arg(path)
                        .arg(size.width())
                        .arg(size.height()));
    if (picture_bytes(size) > MAX_IMAGE_BYTES)
        throw Error(QStringLiteral("%1: the image is too large (%2x%3, more than %4 MiB decoded)")
                        .arg(path)
                        .arg(size.width())
                        .arg(size.height())
                        .arg(MAX_IMAGE_BYTES >> 20));
}

void check_image_size(const QSize& size, const QString& path, qint64 decoder_bytes) {
    check_image_limit(size, path);
    if (allocation_gate) allocation_gate(size, decoder_bytes);
}

}  // namespace tessavo
