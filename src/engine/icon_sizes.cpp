/*
 * Works out which entry sizes an icon output gets and at what size the picture inside each is
 * sampled. Chosen sizes pass through usable(), which throws Error on a bad one, then sorts them
 * and drops repeats. With none chosen, the sides come from a fixed list limited by the image's
 * larger side. icon_picture_sizes turns those sides into picture sizes by format and mode.
 */
#include "engine/icon_sizes.h"

#include <algorithm>
#include <cmath>

#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/resize.h"

namespace tessavo {
namespace {

constexpr int kMaxIcoSide = 256;

// The larger side decides, so an entry may exceed the image's smaller side. The result is never
// empty.
std::vector<int> ladder(QSize image) {
    const int larger = std::max(image.width(), image.height());
    std::vector<int> sides;
    for (int side : ICO_SIZES)  // ascending
        if (side <= larger) sides.push_back(side);
    // Too small for the ladder: one square entry no larger than either side.
    if (sides.empty()) sides.push_back(std::min({image.width(), image.height(), kMaxIcoSide}));
    return sides;
}

// `sizes` ascending and without repeats, or Error when `format` cannot hold them.
std::vector<int> usable(const QString& format, std::vector<int> sizes) {
    if (const Reason problem = icon_sizes_problem(format, sizes); !problem.isEmpty())
        throw Error(problem);
    // unique drops only neighbouring repeats, so the sort has to come first: 32, 16, 32 becomes
    // 16, 32.
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

}  // namespace

std::vector<QSize> _to_power2_multisizes(const QImage& image) {
    std::vector<QSize> sizes;
    for (int side : ladder(image.size())) sizes.emplace_back(side, side);
    return sizes;
}

Reason icon_sizes_problem(const QString& format, const std::vector<int>& sizes) {
    const QString f = format.toUpper();
    const bool icns = f == QLatin1String("ICNS");
    if (!icns && f != QLatin1String("ICO") && f != QLatin1String("CUR"))
        return Reason(Failure::IconSizesNotForFormat, {format});
    // An empty list is a problem only here: the two entry_sides functions read it as "none chosen"
    // and do not pass it on.
    if (sizes.empty()) return Failure::NoIconSize;
    for (int size : sizes) {
        if (icns && std::find(ICNS_SIZES.begin(), ICNS_SIZES.end(), size) == ICNS_SIZES.end())
            return Reason(Failure::NoSuchIcnsSize, {QString::number(size)});
        if (!icns && (size < 1 || size > kMaxIcoSide))
            return Reason(Failure::IcoSizeOutOfRange, {QString::number(size)});
    }
    return {};
}

std::vector<int> ico_entry_sides(QSize image, const std::vector<int>& chosen) {
    return chosen.empty() ? ladder(image) : usable(QStringLiteral("ICO"), chosen);
}

std::vector<int> icns_entry_sides(QSize image, const std::vector<int>& chosen) {
    if (!chosen.empty()) return usable(QStringLiteral("ICNS"), chosen);
    // Finder's list view reads the 16 and 32 pixel blocks, so they are always there.
    const int longer = std::max(image.width(), image.height());
    std::vector<int> sides;
    // A 100 x 40 image gets 16, 32 and 64; a 10 x 10 one still gets 16 and 32, scaled up.
    for (int side : ICNS_SIZES)
        if (side <= 32 || side <= longer) sides.push_back(side);
    return sides;
}

QSize fitted_inner_size(QSize image, int side) {
    const int longer = std::max(image.width(), image.height());
    const double scale = double(side) / longer;
    const auto scaled = [&](int length) {
        // The longer side becomes exactly `side`, free of rounding. The clamp keeps a thin picture
        // at least one pixel wide: 300 x 200 at 64 gives 64 x 43, and 1000 x 1 at 16 gives 16 x 1,
        // not 16 x 0.
        return length == longer ? side : std::clamp(int(std::lround(length * scale)), 1, side);
    };
    return {scaled(image.width()), scaled(image.height())};
}

std::vector<QSize> icon_picture_sizes(const QString& format, QSize image,
                                      const ConvertOptions& options) {
    const QString f = format.toUpper();
    const bool multi = options.ico_mode == IcoMode::Multi;
    std::vector<QSize> sizes;
    if (f == QLatin1String("ICO")) {
        if (!multi) return {fit_within(image, {kMaxIcoSide, kMaxIcoSide})};
        for (int side : ico_entry_sides(image, options.icon_sizes))
            sizes.push_back(fitted_inner_size(image, side));
    } else if (f == QLatin1String("CUR")) {
        if (!multi) return {image};
        // Sampled as full squares, where ICO and ICNS keep the aspect ratio.
        for (int side : ico_entry_sides(image, options.icon_sizes)) sizes.emplace_back(side, side);
    } else if (f == QLatin1String("ICNS")) {
        for (int side : icns_entry_sides(image, options.icon_sizes))
            sizes.push_back(fitted_inner_size(image, side));
    }
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) {
        return std::pair(a.width(), a.height()) < std::pair(b.width(), b.height());
    });
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

}  // namespace tessavo
