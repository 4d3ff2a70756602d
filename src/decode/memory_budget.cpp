/*
 * Keeps one count of held bytes under a mutex: acquire adds to it, release subtracts, and a
 * release or new total wakes first holds waiting for room.
 */
#include "decode/memory_budget.h"

#include <unistd.h>

#include <algorithm>

namespace tessavo::decode {

void MemoryBudget::set_total(qint64 total) {
    std::lock_guard guard(lock_);
    total_ = total;
    freed_.notify_all();
}

qint64 MemoryBudget::total() const {
    std::lock_guard guard(lock_);
    return total_;
}

Reason MemoryBudget::acquire(qint64 bytes, qint64 held) {
    std::unique_lock guard(lock_);
    if (bytes > total_)
        return Reason(Failure::NeedsMoreThanBudget, {QString::number((bytes + (1 << 20) - 1) >> 20),
                                                     QString::number(total_ >> 20)});
    if (held == 0) freed_.wait(guard, [&] { return used_ + bytes <= total_; });
    // Growing a hold from 60 to 90 adds only 30 and skips the wait, so used_ may pass total_ until
    // releases bring it down.
    used_ += bytes - held;
    return {};
}

void MemoryBudget::release(qint64 held) {
    if (held <= 0) return;
    std::lock_guard guard(lock_);
    used_ -= held;
    freed_.notify_all();
}

qint64 default_memory_budget() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for an unknown value; the assumed 8 GiB then yields a 4 GiB budget.
    const qint64 physical = pages > 0 && page > 0 ? qint64(pages) * page : qint64(8) << 30;
    return std::min<qint64>(physical / 2, qint64(4) << 30);
}

}  // namespace tessavo::decode
