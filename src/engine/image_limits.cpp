/*
 * Refuses pictures that are empty or over the byte limit by throwing Error, then lets an optional
 * gate refuse too. The limit is tested first, so the gate sees only sizes within it.
 */
#include "engine/image_limits.h"

#include "engine/errors.h"

namespace tessavo {
namespace {
// Shared by the whole process; while null, only the fixed limit applies.
AllocationGate allocation_gate = nullptr;
}  // namespace

void set_allocation_gate(AllocationGate gate) {
    allocation_gate = gate;
}

namespace {
void check_limit(const QSize& size, const Reason& subject) {
    const QString w = QString::number(size.width()), h = QString::number(size.height());
    if (size.width() <= 0 || size.height() <= 0)
        throw Error(Reason(subject).then(Failure::ImageHasNoPixels, {w, h}));
    // Exactly the limit still passes: 16384 x 16384 at 4 bytes is 1 GiB. The message gives the
    // limit in MiB, 1024.
    if (picture_bytes(size) > MAX_IMAGE_BYTES)
        throw Error(Reason(subject).then(Failure::ImageTooLarge,
                                         {w, h, QString::number(MAX_IMAGE_BYTES >> 20)}));
}
}  // namespace

void check_image_limit(const QSize& size, const QString& path) {
    check_limit(size, Reason(Failure::Subject, {path}));
}

void check_target_size(const QSize& size) {
    check_limit(size, Failure::TargetSize);
    if (allocation_gate) allocation_gate(size, 0);
}

void check_image_size(const QSize& size, const QString& path, qint64 decoder_bytes) {
    check_image_limit(size, path);
    if (allocation_gate) allocation_gate(size, decoder_bytes);
}

}  // namespace tessavo
