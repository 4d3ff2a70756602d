/*
 * Numbers each request and lets only the highest number through. A request is posted to the window
 * thread's event queue, moves from there to a pool of one thread, and its result comes back
 * through the same queue. The number is checked again at each of these steps, since a newer
 * request or a cancel may arrive between them.
 */
#include "preview/latest_output.h"

#include <cstdio>
#include <exception>

#include <QMetaObject>

#include "preview/preview_images.h"

namespace tessavo {

LatestOutput::LatestOutput() {
    pool_.setMaxThreadCount(1);
}

LatestOutput::~LatestOutput() {
    // Outdating the running work first lets it skip its follow-up; the wait then keeps this object
    // alive until the work has stopped using it.
    cancel();
    pool_.clear();
    pool_.waitForDone();
}

void LatestOutput::cancel() {
    ++generation_;
    pending_ = false;
}

void LatestOutput::request(std::function<OutputPreview(const Current&)> make,
                           std::function<void(const OutputPreview&)> ready,
                           std::function<void(const Current&)> then) {
    const std::uint64_t generation = ++generation_;
    pending_ = true;
    const Current current = [this, generation] { return generation == generation_.load(); };
    // Deliveries go through this object's event queue: once it is gone, none arrive.
    const auto deliver = [this, current, ready = std::move(ready)](const OutputPreview& made) {
        if (!current()) return;
        pending_ = false;
        // A failed make arrives with a null picture: it ends the pending state but does not call
        // ready.
        if (!made.picture.isNull()) ready(made);
    };
    const auto work = [this, current, make = std::move(make), then = std::move(then), deliver] {
        if (!current()) return;  // superseded before it started
        const PreviewWorkScope running;
        OutputPreview made;
        try {
            made = make(current);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "tessavo: preview: %s\n", failure.what());
        }
        QMetaObject::invokeMethod(
            this, [deliver, made] { deliver(made); }, Qt::QueuedConnection);
        if (then && current()) then(current);
    };
    QMetaObject::invokeMethod(
        this,
        [this, current, work] {
            if (!current()) return;
            // One thread runs at a time, so older work may still be queued behind it; it makes
            // room for this request.
            pool_.clear();
            pool_.start(work);
        },
        Qt::QueuedConnection);
}

}  // namespace tessavo
