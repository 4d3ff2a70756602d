#pragma once

#include <QSize>
#include <QString>

namespace tessavo {

// Largest decoded image we accept, in bytes at 4 bytes a pixel. Qt's own 128 MiB default
// refuses a 50-megapixel photo; past 1 GiB a hostile header could exhaust memory.
inline constexpr qint64 MAX_IMAGE_BYTES = qint64(1) << 30;

// Throws Error naming `path` when `size` is empty or larger than MAX_IMAGE_BYTES allows.
// Then passes the decoded size in bytes to the allocation gate, if one is set.
void check_image_size(const QSize& size, const QString& path);

// Called with the size of every image a loader is about to decode, before it allocates;
// throws Error to refuse. The decode helper sets one that asks the memory budget shared by
// all files in flight, so that large files wait for each other instead of running together.
using AllocationGate = void (*)(qint64 bytes);
void set_allocation_gate(AllocationGate gate);

}  // namespace tessavo
