#pragma once
// How much decoded image memory may be in flight at once, across all helpers of this
// process. A file is admitted by the size its decoder declares before allocating.

#include <condition_variable>
#include <mutex>

#include <QString>

#include "engine/errors.h"

namespace tessavo::decode {

class MemoryBudget {
public:
    explicit MemoryBudget(qint64 total) : total_(total) {}

    void set_total(qint64 total);
    qint64 total() const;

    // Grows the file's hold from `held` to `bytes`. A file's first hold waits until the
    // others leave room; growing an existing hold never waits, so two files cannot wait
    // for each other. Returns the refusal when `bytes` exceeds the whole budget.
    Reason acquire(qint64 bytes, qint64 held);
    void release(qint64 held);

private:
    mutable std::mutex lock_;
    std::condition_variable freed_;
    qint64 total_;
    qint64 used_ = 0;
};

// Half of physical memory, at most 4 GiB.
qint64 default_memory_budget();

}  // namespace tessavo::decode
