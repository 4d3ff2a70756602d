#pragma once
// An output preview made off the window thread, the latest one asked for: a request
// supersedes those before it, which are dropped before they start and whose results are
// dropped when they arrive.
//
// Window thread only, except the work it runs. Its owner declares it last among its members,
// so that the work, which uses the owner, has ended before the rest of the owner goes.

#include <atomic>
#include <cstdint>
#include <functional>

#include <QObject>
#include <QThreadPool>

#include "preview/output_preview.h"

namespace tessavo {

class LatestOutput : public QObject {
public:
    // Whether the request a piece of work belongs to is still the latest. Any thread.
    using Current = std::function<bool()>;

    LatestOutput();
    // Drops what has not started and waits for what runs.
    ~LatestOutput() override;

    // Runs `make` on the worker once the window thread is idle again, so that a burst of
    // requests made in one go costs only the last one. `ready` runs on the window thread with
    // the result, unless `cancel` or another request comes first, or `make` failed (reported
    // on stderr; the stand-in stays). `then`, when set, runs on the worker after the result is
    // handed over while the request is still the latest: work ahead of the next request.
    void request(std::function<OutputPreview(const Current&)> make,
                 std::function<void(const OutputPreview&)> ready,
                 std::function<void(const Current&)> then = {});
    // Drops the pending result, if any.
    void cancel();
    bool pending() const { return pending_; }

private:
    std::atomic<std::uint64_t> generation_{0};
    bool pending_ = false;
    QThreadPool pool_;
};

}  // namespace tessavo
