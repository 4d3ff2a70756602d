#pragma once
// The processed canvas of a folder whose images a conversion combines into one icon: that
// icon, decoded back, with its row of entries. The folder's pictures are decoded once (in
// the helpers, as a conversion decodes them) and kept until `forget`: a change of the format
// or the sizes then costs the combining, the encode and the decode back.
//
// Window thread only, except the work it starts itself.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include "engine/icon_combine.h"
#include "engine/options.h"
#include "preview/latest_output.h"
#include "preview/output_preview.h"

namespace tessavo {

class CombinedPreview : public QObject {
public:
    // Starts making what combining the images of `folder` into a `format` icon written at
    // `output` gives (combine_icon), decoded back and laid out for `box`, kept for any box
    // within `cover` (preview_output), off the window thread. `ready` runs on the window
    // thread with the result, unless `cancel`, `forget` or another request comes first. A
    // failure is reported on stderr.
    void request(const QString& folder, const QString& output, const QString& format,
                 const ConvertOptions& options, QSize box, QSize cover,
                 std::function<void(const OutputPreview&)> ready);
    // Drops the pending result, if any.
    void cancel();
    // Drops the pending result and the pictures kept.
    void forget();
    bool pending() const { return output_.pending(); }

    // For tests: how many times the folder's pictures were decoded.
    int decodes() const { return decodes_.load(); }

private:
    // The folder's pictures, decoded by the first request after `forget`. On the worker.
    std::vector<CombineSource> rasters(const QStringList& files, std::uint64_t kept_for);

    std::mutex lock_;
    struct Kept {
        std::uint64_t epoch = 0;
        QStringList files;
        std::vector<CombineSource> rasters;
    };
    std::optional<Kept> kept_;                  // under lock_
    std::atomic<std::uint64_t> kept_epoch_{0};  // raised by `forget`
    std::atomic<int> decodes_{0};
    LatestOutput output_;  // last: its work uses the members above
};

}  // namespace tessavo
