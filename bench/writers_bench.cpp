// The writers we lay out ourselves: the pixel-grid SVG at its size limit, and the full
// icon ladders from a 256 px photo.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include <QImage>

#include "engine/options.h"
#include "engine/writers/writers.h"

namespace {

// Smooth shading plus sensor-like noise: it compresses about as badly as a photo does.
QImage photo_like(int side) {
    std::mt19937 random(1);
    std::uniform_int_distribution<int> noise(-12, 12);
    QImage img(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const auto channel = [&](int base) { return std::clamp(base + noise(random), 0, 255); };
            line[x] = qRgb(channel(x * 255 / side), channel(y * 255 / side),
                           channel((x + y) * 127 / side));
        }
    }
    return img;
}

void BM_SvgOpaque1024(benchmark::State& state) {
    QImage img(1024, 1024, QImage::Format_ARGB32);
    img.fill(QColor(30, 120, 200));
    for (auto _ : state) benchmark::DoNotOptimize(tessavo::encode_svg(img));
}
BENCHMARK(BM_SvgOpaque1024)->Unit(benchmark::kMillisecond);

void BM_IcoLadder256(benchmark::State& state) {
    const QImage img = photo_like(256);
    for (auto _ : state)
        benchmark::DoNotOptimize(tessavo::encode_ico(img, tessavo::IcoMode::Multi));
}
BENCHMARK(BM_IcoLadder256)->Unit(benchmark::kMillisecond);

void BM_IcnsFrom256(benchmark::State& state) {
    const QImage img = photo_like(256);
    for (auto _ : state) benchmark::DoNotOptimize(tessavo::encode_icns(img));
}
BENCHMARK(BM_IcnsFrom256)->Unit(benchmark::kMillisecond);

void BM_CurLadder256(benchmark::State& state) {
    const QImage img = photo_like(256);
    for (auto _ : state)
        benchmark::DoNotOptimize(tessavo::encode_cur(img, tessavo::IcoMode::Multi));
}
BENCHMARK(BM_CurLadder256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
