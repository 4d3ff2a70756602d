// The resampler on the sizes the converter meets most: photos (with alpha, and opaque as
// decoded JPEGs are) shrunk to icons and to screen size; the last rows on one thread and
// on two.
#include <benchmark/benchmark.h>

#include <QImage>

#include "engine/resize.h"

namespace {

QImage photo_like(int w, int h, bool opaque) {
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] =
                qRgba((x * 7) ^ y, (y * 3) ^ x, (x + y) & 255, opaque ? 255 : 255 - ((x ^ y) & 63));
    }
    return img;
}

void BM_Shrink(benchmark::State& state) {
    const QImage src = photo_like(int(state.range(0)), int(state.range(1)), state.range(4) != 0);
    const QSize target(int(state.range(2)), int(state.range(3)));
    const tessavo::ResizeThreads threads(int(state.range(5)));
    for (auto _ : state) benchmark::DoNotOptimize(tessavo::resize_lanczos(src, target));
}
BENCHMARK(BM_Shrink)
    ->ArgNames({"w", "h", "to_w", "to_h", "opaque", "threads"})
    ->Args({4096, 2304, 256, 144, 0, 1})
    ->Args({4096, 2304, 1024, 576, 0, 1})
    ->Args({1024, 1024, 16, 16, 0, 1})
    ->Args({5120, 2880, 256, 144, 1, 1})
    ->Args({2560, 1600, 1024, 640, 1, 1})
    // The preview's worker, on both cores: a 24 MP photo to an icon entry, a large
    // translucent picture to a typed width.
    ->Args({6000, 4000, 256, 171, 1, 1})
    ->Args({6000, 4000, 256, 171, 1, 2})
    ->Args({4096, 4096, 128, 128, 0, 1})
    ->Args({4096, 4096, 128, 128, 0, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
