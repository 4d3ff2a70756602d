#pragma once

#include <QSize>
#include <QString>

namespace tessavo {

// Largest decoded image we accept, in bytes at 4 bytes a pixel. Qt's own 128 MiB default
// refuses a 50-megapixel photo; past 1 GiB a hostile header could exhaust memory.
inline constexpr qint64 MAX_IMAGE_BYTES = qint64(1) << 30;

// Throws Error naming `path` when `size` is empty or larger than MAX_IMAGE_BYTES allows.
void check_image_limit(const QSize& size, const QString& path);

// Checks as check_image_limit does, then passes the size and `decoder_bytes` to the allocation
// gate, if one is set. `decoder_bytes` is what the decoder holds at its peak besides the picture in
// 32-bit pixels: the compressed data it keeps, a picture in its own layout before it is converted,
// a turned copy.
void check_image_size(const QSize& size, const QString& path, qint64 decoder_bytes = 0);

// As check_image_size, for the size a picture is about to be resized to.
void check_target_size(const QSize& size);

// The bytes of a picture of `size` at 4 bytes a pixel.
inline qint64 picture_bytes(QSize size) {
    return qint64(size.width()) * size.height() * 4;
}

// Called with every picture a loader is about to decode, before it allocates; throws Error
// to refuse. The decode helper sets one that asks the memory budget shared by all files in
// flight for what the whole conversion of such a picture will hold at once, so that large
// files wait for each other instead of running together.
using AllocationGate = void (*)(QSize picture, qint64 decoder_bytes);
void set_allocation_gate(AllocationGate gate);

}  // namespace tessavo
