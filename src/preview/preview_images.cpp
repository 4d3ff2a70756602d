#include "preview/preview_images.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>

#include <QColorSpace>

#include "decode/decode_client.h"
#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/image_limits.h"
#include "engine/load_image.h"
#include "engine/metadata.h"
#include "engine/process_image.h"
#include "engine/resize.h"
#include "engine/writers/image_modes.h"

namespace tessavo {

namespace {

// The resize step premultiplies a translucent picture before it resamples it, in place
// when the picture is its own but with a full copy when it is shared, as a kept decode is:
// for a large source that copy was most of a keystroke's wait. So a kept decode is
// premultiplied once, and handed over as such where the resize step reads it; a picture
// kept at its size is handed over as decoded, since undoing the premultiplication would
// not give its pixels back.
// Row by row on this thread: Qt converts a large picture on its global thread pool, which
// the window's own drawing waits for.
QImage premultiplied(const QImage& argb32) {
    QImage out(argb32.size(), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return out;
    out.setColorSpace(argb32.colorSpace());
    for (int y = 0; y < argb32.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(argb32.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0, width = argb32.width(); x < width; ++x) to[x] = qPremultiply(from[x]);
    }
    return out;
}

bool resizes(const QImage& opened, const ConvertOptions& options) {
    try {
        return resize_step_size(opened.size(), options) != opened.size();
    } catch (const Error&) {
        return false;  // the resize step refuses it with its own message
    }
}
constexpr size_t KEPT_PICTURES = 4;

// The smallest size with the aspect ratio of `source` that covers `box` in both
// directions, never larger than `source`.
QSize covering(QSize source, QSize box) {
    const double scale = std::min(1.0, std::max(double(box.width()) / source.width(),
                                                double(box.height()) / source.height()));
    return {std::clamp(int(std::ceil(source.width() * scale)), 1, source.width()),
            std::clamp(int(std::ceil(source.height() * scale)), 1, source.height())};
}
std::atomic<int> running_work{0};

// Whether a vector prepared with `a` is drawn as with `b`: the quality alone changes
// nothing in it.
// Whether `path` names a JPEG. Its name is all the window may read of a source: a JPEG
// named otherwise is previewed from its full decode where a conversion decodes it at half
// its size (within 2 levels, see jpeg_reduced_size), and one named so that is no JPEG costs
// one decode more, which says so.
bool named_jpeg(const QString& path) {
    const QString extension = path_extension(path);
    return extension == QLatin1String(".jpg") || extension == QLatin1String(".jpeg") ||
           extension == QLatin1String(".jpe") || extension == QLatin1String(".jfif");
}

bool same_drawing(const ConvertOptions& a, const ConvertOptions& b) {
    return a.ico_mode == b.ico_mode && a.resize_w == b.resize_w && a.resize_h == b.resize_h &&
           a.keep_ratio == b.keep_ratio && a.icon_sizes == b.icon_sizes &&
           a.keep_metadata == b.keep_metadata;
}

// The options of the smallest output: the JPEG's reduced decode serves every size below
// the one where it stops, so it is made for this one.
ConvertOptions smallest_of(const ConvertOptions& options) {
    ConvertOptions smallest = options;
    smallest.resize_w = smallest.resize_h = 1;
    smallest.keep_ratio = true;
    return smallest;
}
}  // namespace

bool keeps_palette(const QString& format) {
    const OutputFormat* output = find_output_format(format);
    return output && output->keeps_palette;
}

bool worth_decoding_reduced(const QString& path, QSize source, const QString& format,
                            const ConvertOptions& options, qint64 large_pixels) {
    const ConvertOptions smallest = smallest_of(options);
    return qint64(source.width()) * source.height() > large_pixels && named_jpeg(path) &&
           !(options.keep_metadata && carries_metadata(format)) &&
           decode_shrink_for(format, smallest) &&
           jpeg_reduced_size(source, false, smallest).isValid();
}

QImage decode_reduced(const QString& path, const QString& format, const ConvertOptions& options) {
    return decode_opened_source(path, format, smallest_of(options));
}

PreviewWorkScope::PreviewWorkScope() {
    ++running_work;
}
PreviewWorkScope::~PreviewWorkScope() {
    --running_work;
}
bool preview_work_running() {
    return running_work.load() > 0;
}

QImage make_display_copy(const QImage& origin, QSize cover, qint64 large_pixels) {
    if (qint64(origin.width()) * origin.height() <= large_pixels) return {};
    const QSize wanted = covering(origin.size(), cover);
    if (wanted == origin.size()) return {};
    return resize_lanczos(origin, wanted);
}

QSize processed_size(QSize origin, const ConvertOptions& options) {
    // The same checks, in the same order, as process_image.
    const QSize box(options.resize_w, options.resize_h);
    if (box.width() <= 0 || box.height() <= 0)
        throw Error(Failure::InvalidTargetSize,
                    {QString::number(box.width()), QString::number(box.height())});
    const QSize target = options.keep_ratio ? fit_within(origin, box) : box;
    if (target != origin) check_target_size(target);
    return target;
}

PreviewImages::PreviewImages(QObject* parent) : QObject(parent) {}

PreviewImages::~PreviewImages() = default;

void PreviewImages::use(const QImage& origin, const QImage& display_copy,
                        const std::optional<DecodeAhead>& reduced) {
    if (origin.cacheKey() == origin_.cacheKey() && !origin.isNull()) return;
    cancel();
    {
        const std::lock_guard lock(decodes_lock_);
        decodes_ = KeptDecodes();
        current_source_ = origin.cacheKey();
        reduced_ahead_ = reduced;
    }
    origin_ = origin;
    copy_ = display_copy;
    kept_.clear();
}

bool PreviewImages::is_large() const {
    return qint64(origin_.width()) * origin_.height() > large_pixels_;
}

QImage PreviewImages::display_copy(QSize cover) {
    if (!is_large()) return origin_;
    const QSize wanted = covering(origin_.size(), cover);
    if (wanted == origin_.size()) return origin_;
    // The copy made by the load covers the canvases as they were then; only canvases grown
    // since need a larger one here.
    if (copy_.isNull() || copy_.width() < wanted.width() || copy_.height() < wanted.height()) {
        copy_ = resize_lanczos(origin_, wanted);
        kept_.clear();  // made of the smaller copy
    }
    return copy_;
}

QImage PreviewImages::resampled(QSize size, QSize cover) {
    if (size == origin_.size()) return origin_;
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->size != size) continue;
        Kept found = *it;
        kept_.erase(it);
        kept_.push_back(found);
        return found.image;
    }
    const QImage from = display_copy(cover);
    QImage image = size == from.size() ? from : resize_lanczos(from, size);
    if (kept_.size() == KEPT_PICTURES) kept_.erase(kept_.begin());
    kept_.push_back({size, image});
    return image;
}

void PreviewImages::cancel() {
    output_.cancel();
}

void PreviewImages::request_output(const QString& path, const QString& format,
                                   const ConvertOptions& options, QSize box, QSize cover,
                                   std::function<void(const OutputPreview&)> ready) {
    const auto make = [this, path, origin = origin_, format, options, box,
                       cover](const LatestOutput::Current&) {
        // The user waits for this alone: its resizes take both cores.
        const ResizeThreads both_cores(2);
        return preview_output(prepared_source(path, origin, format, options), format, options, box,
                              cover);
    };
    std::function<void(const LatestOutput::Current&)> ahead;
    if (is_large())
        ahead = [this, path, origin = origin_, format,
                 options](const LatestOutput::Current& current) {
            const ResizeThreads both_cores(2);
            try {
                decode_reduced_ahead(path, origin, format, options);
                // A large translucent source is premultiplied once for every size typed
                // after: a full pass over it, and its memory touched for the first time.
                if (current()) premultiply_ahead(path, origin);
            } catch (const std::exception& failure) {
                // The output that needs it decodes it then, and reports what fails.
                std::fprintf(stderr, "tessavo: preview: %s\n", failure.what());
            }
        };
    output_.request(make, std::move(ready), std::move(ahead));
}

PreviewImages::KeptDecodes PreviewImages::kept_decodes(qint64 source, const QImage& origin,
                                                       const QString& path) {
    KeptDecodes kept;
    {
        const std::lock_guard lock(decodes_lock_);
        if (decodes_.source == source) return decodes_;
        if (current_source_ == source) kept.reduced_ahead = reduced_ahead_;
    }
    // The load decoded the source as a conversion does without a reduced decode: in its
    // own mode for a ".gif" (what formats that keep a palette take), else as RGBA (what
    // the others take). Only a JPEG is ever decoded reduced.
    kept.source = source;
    if (path_extension(path) != QLatin1String(".svg"))
        kept.opened.push_back({origin,
                               path_extension(path) == QLatin1String(".gif"),
                               false,
                               !named_jpeg(path),
                               {},
                               false});
    return kept;
}

void PreviewImages::keep(const KeptDecodes& kept) {
    const std::lock_guard lock(decodes_lock_);
    // Unless `use` let the source go meanwhile.
    if (kept.source == current_source_) decodes_ = kept;
}

namespace {
constexpr size_t KEPT_DECODES = 3;  // the load's, a reduced one, one in a palette's mode
}  // namespace

void PreviewImages::add_opened(KeptDecodes& kept, OpenedSource opened) {
    if (kept.opened.size() == KEPT_DECODES) kept.opened.erase(kept.opened.begin() + 1);
    kept.opened.push_back(std::move(opened));
}

void PreviewImages::add_reduced(KeptDecodes& kept, QImage opened, const QImage& origin,
                                bool keeps_palette) {
    // A JPEG that its decoder would not reduce comes in full: it serves every size.
    const bool reduced = opened.size() != origin.size();
    add_opened(kept, {std::move(opened), keeps_palette, reduced, !reduced, {}, false});
}

bool PreviewImages::join_reduced_ahead(KeptDecodes& kept, const QImage& origin,
                                       bool keeps_palette) {
    if (!kept.reduced_ahead || kept.reduced_ahead->keeps_palette != keeps_palette) return false;
    const std::shared_future<QImage> made = kept.reduced_ahead->opened;
    kept.reduced_ahead.reset();
    QImage opened;
    try {
        opened = made.get();
    } catch (const std::exception&) {
        return false;  // decoded again where it is needed, which reports the failure
    }
    if (opened.isNull()) return false;  // none was worth making then
    add_reduced(kept, std::move(opened), origin, keeps_palette);
    return true;
}

PreparedSource PreviewImages::prepared_source(const QString& path, const QImage& origin,
                                              const QString& format,
                                              const ConvertOptions& options) {
    // Metadata is written with the output's size: such a source is prepared afresh.
    if (options.keep_metadata && carries_metadata(format)) {
        if (decoding_for_tests) decoding_for_tests();
        return decode_prepared_source(path, format, options);
    }
    KeptDecodes kept = kept_decodes(origin.cacheKey(), origin, path);
    if (path_extension(path) == QLatin1String(".svg")) {
        if (!kept.vector || kept.vector->format != format ||
            !same_drawing(kept.vector->options, options)) {
            if (decoding_for_tests) decoding_for_tests();
            kept.vector =
                DrawnVector{format, options, decode_prepared_source(path, format, options)};
            kept.vector->prepared.memory_hold.reset();  // kept beyond the decode: not counted
            keep(kept);
        }
        return kept.vector->prepared;
    }
    const bool keeps_palette = tessavo::keeps_palette(format);
    // The decode a conversion makes: reduced for a JPEG the resize step shrinks a lot.
    const ConvertOptions* shrink_for = decode_shrink_for(format, options);
    const bool reduce = shrink_for && jpeg_reduced_size(origin.size(), false, options).isValid();
    const auto kept_for_this = [&]() -> OpenedSource* {
        for (OpenedSource& opened : kept.opened)
            if (opened.keeps_palette == keeps_palette &&
                (opened.reduced == reduce || opened.never_reduces))
                return &opened;
        return nullptr;
    };
    OpenedSource* found = kept_for_this();
    // The reduced decode started beside the load is waited for rather than made again.
    if (!found && reduce && join_reduced_ahead(kept, origin, keeps_palette)) {
        keep(kept);
        found = kept_for_this();
    }
    if (found) {
        OpenedSource& opened = *found;
        if (shrink_for && resizes(opened.opened, options)) {
            if (!opened.looked_for_alpha) {
                look_for_alpha(opened, path);
                keep(kept);
            }
            if (!opened.premultiplied.isNull())
                return prepare_opened(opened.premultiplied, format, options);
        }
        return prepare_opened(opened.opened, format, options);
    }
    if (decoding_for_tests) decoding_for_tests();
    QImage opened = decode_opened_source(path, format, options);
    const bool reduced = opened.size() != origin.size();
    add_opened(kept, {opened, keeps_palette, reduced, reduce && !reduced, {}, false});
    keep(kept);
    return prepare_opened(opened, format, options);
}

void PreviewImages::look_for_alpha(OpenedSource& opened, const QString& path) {
    opened.looked_for_alpha = true;
    // A JPEG holds no alpha: a pass over a large one to find none would hold up the next
    // size typed. One so named that holds alpha after all is resized from its decode as it
    // is, which gives the same pixels at the cost of a premultiplied copy per resize.
    if (named_jpeg(path)) return;
    if (opened.opened.format() == QImage::Format_ARGB32 && !is_opaque(opened.opened))
        opened.premultiplied = premultiplied(opened.opened);
}

void PreviewImages::premultiply_ahead(const QString& path, const QImage& origin) {
    KeptDecodes kept = kept_decodes(origin.cacheKey(), origin, path);
    bool looked = false;
    for (OpenedSource& opened : kept.opened)
        if (!opened.looked_for_alpha && !opened.keeps_palette) {
            look_for_alpha(opened, path);
            looked = true;
        }
    if (looked) keep(kept);
}

void PreviewImages::decode_reduced_ahead(const QString& path, const QImage& origin,
                                         const QString& format, const ConvertOptions& options) {
    // Large: the caller saw it so.
    if (!worth_decoding_reduced(path, origin.size(), format, options, 0)) return;
    const bool keeps_palette = tessavo::keeps_palette(format);
    KeptDecodes kept = kept_decodes(origin.cacheKey(), origin, path);
    for (const OpenedSource& opened : kept.opened)
        if (opened.keeps_palette == keeps_palette && (opened.reduced || opened.never_reduces))
            return;
    // Started beside the load: joined when it has ended, else left to end.
    if (kept.reduced_ahead && kept.reduced_ahead->keeps_palette == keeps_palette) {
        if (kept.reduced_ahead->opened.wait_for(std::chrono::seconds(0)) !=
            std::future_status::ready)
            return;
        const bool joined = join_reduced_ahead(kept, origin, keeps_palette);
        keep(kept);
        if (joined) return;
    }
    if (decoding_for_tests) decoding_for_tests();
    add_reduced(kept, decode_reduced(path, format, options), origin, keeps_palette);
    keep(kept);
}

}  // namespace tessavo
