#include "preview/preview_loader.h"

#include <exception>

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
constexpr int LOADING_THREADS = 4;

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
    pool_.start([request, post, current, hold = before_full_decode_for_tests] {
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
        try {
            FirstPicture first = decode_first_picture(event.path, request.picture_box);
            if (!first.picture.isNull() && current()) {
                LoadEvent quick = event;
                quick.kind = LoadEvent::FirstPicture;
                quick.source_size = first.source_size;
                const QSize shown = fit_within(first.source_size, request.picture_box);
                quick.image = first.picture.size() == shown ? first.picture
                                                            : resize_lanczos(first.picture, shown);
                post(quick);
            }
        } catch (const std::exception&) {
            // The full decode below says what is wrong with the file.
        }
        if (hold) hold();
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
