#include "preview/preview_loader.h"

#include <exception>
#include <future>
#include <memory>

#include <QMetaObject>

#include "decode/decode_client.h"
#include "engine/resize.h"
#include "jobs/find_images.h"
#include "preview/preview_images.h"

namespace tessavo {
namespace {

// Loads running at once. More than one, so that a load stuck in a slow decode does not hold
// up the next source clicked; few, since each holds a decode helper and a share of the
// decode memory budget, and a window shows one source at a time.
constexpr int LOADS = 4;
// A load takes two threads: its full decode, and beside it the quick first picture and a
// large JPEG's reduced decode.
constexpr int LOADING_THREADS = 2 * LOADS;

}  // namespace

PreviewLoader::PreviewLoader() {
    pool_.setMaxThreadCount(LOADING_THREADS);
}

PreviewLoader::~PreviewLoader() {
    cancel();
    pool_.clear();
    pool_.waitForDone();
}

void PreviewLoader::cancel() {
    ++generation_;
    busy_ = false;
}

void PreviewLoader::load(const LoadRequest& request,
                         std::function<void(const LoadEvent&)> deliver) {
    const std::uint64_t generation = ++generation_;
    busy_ = true;
    pool_.clear();  // loads not started yet are out of date
    // Outcomes go through this object's event queue: once it is gone, none arrive.
    const auto post = [this, generation, deliver = std::move(deliver)](LoadEvent event) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, deliver, event = std::move(event)] {
                if (generation != generation_.load()) return;
                if (event.kind != LoadEvent::FirstPicture) busy_ = false;
                deliver(event);
            },
            Qt::QueuedConnection);
    };
    const auto current = [this, generation] { return generation == generation_.load(); };
    pool_.start([this, request, post, current, hold = before_full_decode_for_tests,
                 reduced_hook = decoding_reduced_for_tests] {
        const PreviewWorkScope running;
        const ResizeThreads both_cores(2);  // the window waits for the display copy
        LoadEvent event;
        event.path = request.source;
        if (request.folder) {
            QStringList found;
            try {
                found = _find_images(request.source, request.include_subdirs);
            } catch (const std::exception&) {
                event.kind = LoadEvent::ScanFailed;
                event.reason = current_failure();
                return post(event);
            }
            if (found.isEmpty()) {
                event.kind = LoadEvent::NothingFound;
                return post(event);
            }
            event.path = found.first();
        }
        if (!current()) return;
        // Each decode takes one core in its helper: the quick first picture, then a large
        // JPEG's reduced decode, are made on a thread of their own beside the full decode
        // that the window waits for. Dropped from the pool before it starts (a newer load),
        // the task leaves its promises broken.
        auto first_handed_on = std::make_shared<std::promise<void>>();
        auto reduced = std::make_shared<std::promise<QImage>>();
        event.reduced = DecodeAhead{reduced->get_future().share(), keeps_palette(request.format)};
        std::future<void> first_done = first_handed_on->get_future();
        pool_.start(
            [request, path = event.path, post, current, reduced_hook, first_handed_on, reduced] {
                const PreviewWorkScope beside;
                QSize source_size;  // known early for a JPEG
                try {
                    const FirstPicture first = decode_first_picture(path, request.picture_box);
                    source_size = first.source_size;
                    if (!first.picture.isNull() && current()) {
                        LoadEvent quick;
                        quick.path = path;
                        quick.kind = LoadEvent::FirstPicture;
                        quick.source_size = first.source_size;
                        const QSize shown = fit_within(first.source_size, request.picture_box);
                        quick.image = first.picture.size() == shown
                                          ? first.picture
                                          : resize_lanczos(first.picture, shown);
                        post(quick);
                    }
                } catch (const std::exception&) {
                    // The full decode says what is wrong with the file.
                }
                first_handed_on->set_value();
                try {
                    QImage made;  // none: not worth making
                    if (request.options && source_size.isValid() && current() &&
                        worth_decoding_reduced(path, source_size, request.format, *request.options,
                                               request.large_pixels)) {
                        if (reduced_hook) reduced_hook();
                        made = decode_reduced(path, request.format, *request.options);
                    }
                    reduced->set_value(std::move(made));
                } catch (...) {
                    reduced->set_exception(std::current_exception());  // for the one who waits
                }
            });
        if (hold) {
            first_done.wait();
            hold();
        }
        if (!current()) return;
        try {
            event.image = decode_for_preview(event.path);
            if (!current()) return;
            event.display_copy =
                make_display_copy(event.image, request.cover, request.large_pixels);
            event.kind = LoadEvent::Loaded;
        } catch (const std::exception&) {
            event.image = QImage();
            event.kind = LoadEvent::Failed;
            event.reason = current_failure();
        }
        post(event);
    });
}

}  // namespace tessavo
