#pragma once
// Loading a source for preview off the window thread: the folder scan of folder mode, a
// quick first picture of a large JPEG, the full decode through the decode helpers and the
// display copy of a large source. Each step's outcome is handed to the window thread; a
// newer load, or `cancel`, drops what an older one still delivers.
//
// Window thread only, except the work it starts itself.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include "engine/errors.h"
#include "engine/options.h"
#include "preview/preview_images.h"

namespace tessavo {

struct LoadRequest {
    QString source;  // a file, or in folder mode a folder
    bool folder = false;
    bool include_subdirs = false;
    QSize picture_box;        // where the source picture is shown
    QSize cover;              // the largest picture box of the canvases
    qint64 large_pixels = 0;  // where a source needs a display copy
    // The output chosen as the load begins (no options when a size field holds no number):
    // a large JPEG is decoded at the reduced size a conversion to it takes for small sizes
    // beside its full decode.
    QString format;
    std::optional<ConvertOptions> options;
};

struct LoadEvent {
    enum Kind {
        ScanFailed,    // `reason`; the load ends
        NothingFound,  // the folder holds no image; the load ends
        FirstPicture,  // `image` fitted into the picture box, `source_size`; more follows
        Loaded,        // `image` (the source), `display_copy` (null unless large),
                       // `reduced` (perhaps still being made); the end
        Failed,        // `reason`; the load ends
    };
    Kind kind = Failed;
    QString path;  // the file loaded: in folder mode the first one of the scan
    QImage image;
    QImage display_copy;
    std::optional<DecodeAhead> reduced;
    QSize source_size;
    Reason reason;
};

class PreviewLoader : public QObject {
public:
    PreviewLoader();
    ~PreviewLoader() override;

    // Starts loading; `deliver` runs on the window thread with each outcome of this load
    // unless a newer load or `cancel` comes first.
    void load(const LoadRequest& request, std::function<void(const LoadEvent&)> deliver);
    void cancel();
    // From `load` until its last outcome was delivered or it was cancelled.
    bool busy() const { return busy_; }

    // For tests: runs on the loading thread after the quick first picture was handed on
    // and before the full decode, for a test to hold a load there (set, the full decode
    // waits for the quick picture rather than running beside it). Taken at `load`.
    std::function<void()> before_full_decode_for_tests;
    // For tests: runs before a large JPEG's reduced decode made beside the full one, on the
    // thread that makes it. Taken at `load`.
    std::function<void()> decoding_reduced_for_tests;

private:
    std::atomic<std::uint64_t> generation_{0};
    bool busy_ = false;
    // Several threads: a load stuck in a slow decode must not hold up the next one.
    QThreadPool pool_;
};

}  // namespace tessavo
