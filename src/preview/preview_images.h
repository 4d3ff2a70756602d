#pragma once
// The pictures of the preview, made as cheaply as an unchanged result allows.
//
// A redraw shows at once a stand-in of the processed picture, resampled straight from the
// source (or from the display copy of a large source, made once per load off the window
// thread) to the size shown. What a conversion would write, decoded back, is made off the
// window thread and replaces the stand-in when ready; a newer request drops an older one.
// The source as the conversion's decode gives it is kept between requests: a change of
// the settings that decodes the same (the size of a raster short of the JPEG's reduced
// decode, the quality, most formats) costs the resize, the encode and the decode back.
//
// Window thread only, except the work it starts itself.

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include <QImage>
#include <QObject>
#include <QSize>

#include "engine/options.h"
#include "engine/prepare_source.h"
#include "preview/latest_output.h"
#include "preview/output_preview.h"

namespace tessavo {

// The size that process_image gives an image of size `origin` with `options`; throws the
// Error that process_image would throw for them.
QSize processed_size(QSize origin, const ConvertOptions& options);

// Above this many pixels a source counts as large (a full pass over it takes a noticeable
// fraction of a second).
inline constexpr qint64 LARGE_SOURCE_PIXELS = 2'000'000;

// The display copy of a large `origin`: shrunk to the smallest size that covers `cover`
// (the largest picture box of the canvases); a null image when `origin` is not large or
// is no larger than that. Any thread.
QImage make_display_copy(const QImage& origin, QSize cover,
                         qint64 large_pixels = LARGE_SOURCE_PIXELS);

// A large JPEG's reduced decode (what a conversion decodes for the sizes well below its
// own), started beside the load's full decode: the load leaves a core idle while its helper
// decodes, and the first size typed would otherwise wait for this decode behind the first
// output. Made as a conversion to a format that keeps a palette, or not, decodes it.
struct DecodeAhead {
    // Null when none was worth making; throws what the decode threw.
    std::shared_future<QImage> opened;
    bool keeps_palette = false;
};

// Whether a conversion of the source `path`, of size `source`, to `format` with `options`
// decodes it reduced for the smallest sizes, and the source is large enough for that
// decode to be made ahead of a size that asks for it.
bool worth_decoding_reduced(const QString& path, QSize source, const QString& format,
                            const ConvertOptions& options, qint64 large_pixels);
// That decode, through the decode helpers. Throws Error naming the file.
QImage decode_reduced(const QString& path, const QString& format, const ConvertOptions& options);
// Whether a conversion to `format` takes the source in a palette's mode rather than as
// RGBA.
bool keeps_palette(const QString& format);

// True while preview work started by any window runs off its thread (a process about to
// end must not wait for it, nor destroy what it uses).
bool preview_work_running();

// Counts one piece of preview work as running for as long as it lives.
class PreviewWorkScope {
public:
    PreviewWorkScope();
    ~PreviewWorkScope();
    PreviewWorkScope(const PreviewWorkScope&) = delete;
    PreviewWorkScope& operator=(const PreviewWorkScope&) = delete;
};

class PreviewImages : public QObject {
public:
    explicit PreviewImages(QObject* parent = nullptr);
    ~PreviewImages() override;

    // Makes `origin` the source that the pictures below are made of, with its display copy
    // when one was made off the window thread and its reduced decode when one was started
    // beside the load; forgets the copies of another one and drops its pending result.
    // Cheap for the source already in use.
    void use(const QImage& origin, const QImage& display_copy = QImage(),
             const std::optional<DecodeAhead>& reduced = std::nullopt);

    bool is_large() const;

    // The source resampled to `size`, which lies within `cover` (the largest picture box of
    // the canvases; the display copy of a large source is made to cover it). The source
    // itself when `size` is its own size; otherwise a resample of the source, or of the
    // display copy of a large one. Recent results are kept, as every redraw asks again.
    QImage resampled(QSize size, QSize cover);

    // Starts making what a conversion of `path` to `format` with `options` writes, decoded
    // back and laid out for `box`, kept for any box within `cover` (preview_output), off the
    // window thread: the source is
    // read through the decode helpers as a conversion reads it. `ready` runs on the window
    // thread with the result, unless `cancel` or another request comes first. The work
    // starts once the window thread is idle again, so a burst of requests made in one go
    // costs only the last one. A failure leaves the stand-in and is reported on stderr.
    void request_output(const QString& path, const QString& format, const ConvertOptions& options,
                        QSize box, QSize cover, std::function<void(const OutputPreview&)> ready);
    // Drops the pending result, if any.
    void cancel();
    bool output_pending() const { return output_.pending(); }

    // For tests: runs on the worker before each decode of the source in a helper. Set
    // while no output is being made.
    std::function<void()> decoding_for_tests;

    // For tests: where "large" begins.
    void set_large_source_pixels(qint64 pixels) { large_pixels_ = pixels; }
    qint64 large_source_pixels() const { return large_pixels_; }

private:
    // The source `origin`, loaded from `path`, prepared for `format` and `options` as a
    // conversion prepares it, from a decode kept when one serves. On the worker.
    PreparedSource prepared_source(const QString& path, const QImage& origin, const QString& format,
                                   const ConvertOptions& options);
    QImage display_copy(QSize cover);

    QImage origin_;
    QImage copy_;  // a large source resampled once to cover the picture boxes
    struct Kept {
        QSize size;
        QImage image;
    };
    std::vector<Kept> kept_;  // most recent last
    qint64 large_pixels_ = LARGE_SOURCE_PIXELS;

    // The decodes of the source kept for the output: a raster as open_for_conversion gives it
    // (the load's own decode among them), a vector drawn and prepared. Written by the worker;
    // let go by `use`.
    struct OpenedSource {
        QImage opened;
        bool keeps_palette = false;
        bool reduced = false;        // the JPEG's reduced decode
        bool never_reduces = false;  // a reduced decode was asked for and not made
        // `opened` premultiplied, made once when a resize first reads a translucent one.
        QImage premultiplied;
        bool looked_for_alpha = false;
    };
    struct DrawnVector {
        QString format;
        ConvertOptions options;
        PreparedSource prepared;
    };
    struct KeptDecodes {
        qint64 source = 0;  // the cacheKey of the loaded source they were made of
        std::vector<OpenedSource> opened;
        std::optional<DrawnVector> vector;
        std::optional<DecodeAhead> reduced_ahead;  // until it joins `opened`
    };
    // The decodes kept for `source`, the load's own among them; a copy.
    KeptDecodes kept_decodes(qint64 source, const QImage& origin, const QString& path);
    void keep(const KeptDecodes& kept);
    // Adds a decode to `kept.opened`, in place of the oldest but the load's own when full.
    static void add_opened(KeptDecodes& kept, OpenedSource opened);
    // Adds a reduced decode of `origin` made for `keeps_palette`.
    static void add_reduced(KeptDecodes& kept, QImage opened, const QImage& origin,
                            bool keeps_palette);
    // Moves the reduced decode started beside the load into `kept.opened` when it was made
    // for `keeps_palette`, waiting for it to end; true when it joined.
    static bool join_reduced_ahead(KeptDecodes& kept, const QImage& origin, bool keeps_palette);
    // While the window waits, a large JPEG's reduced decode is made ahead of a size that
    // asks for it. On the worker.
    void decode_reduced_ahead(const QString& path, const QImage& origin, const QString& format,
                              const ConvertOptions& options);
    // And a large translucent source is premultiplied ahead of the resizes. On the worker.
    void premultiply_ahead(const QString& path, const QImage& origin);
    // Makes `opened.premultiplied` when `opened`, decoded from `path`, is translucent, once.
    static void look_for_alpha(OpenedSource& opened, const QString& path);
    std::mutex decodes_lock_;
    KeptDecodes decodes_;
    qint64 current_source_ = 0;                 // the cacheKey of `origin_`, under the lock
    std::optional<DecodeAhead> reduced_ahead_;  // for `current_source_`, under the lock

    LatestOutput output_;  // last: its work uses the members above
};

}  // namespace tessavo
