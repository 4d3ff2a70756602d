// How the real window behaves while it loads and redraws, driven offscreen: the longest
// time its thread went without handling events (a stall the user feels as a frozen
// window), the time to the first picture of the source, the time until every picture is
// final, and the same for typing into the width field.
//
//   window_bench [RUNS [ONLY]]    (QT_QPA_PLATFORM=offscreen is set when unset)
//
// Medians of RUNS (default 3), in milliseconds, for a 24-megapixel JPEG, a 4096 x 4096
// PNG and a 16 px icon made in a temporary folder; with ONLY, for the sources whose name
// holds it ("JPEG", "PNG", "icon").
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/icon_converter_app.h"
#include "preview/canvas.h"
#include "preview/preview_images.h"

namespace {

using tessavo::IconConverterApp;

// A photo-like picture: smooth light with fine grain, so that it compresses as a photo does.
QImage photo_like(int w, int h, bool alpha) {
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    quint32 state = 0x9e3779b9u;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int grain = int(state & 31) - 16;
            const auto channel = [&](int base) { return std::clamp(base + grain, 0, 255); };
            row[x] =
                qRgba(channel(x * 200 / w + 30), channel(y * 180 / h + 40),
                      channel((x + y) * 120 / (w + h) + 60), alpha ? 255 - (x * 128 / w) : 255);
        }
    }
    return image;
}

// Whether the window's preview work has all arrived.
bool preview_settled(IconConverterApp& app) {
    return !app.preview().busy();
}

bool shows_source(IconConverterApp& app) {
    for (const tessavo::Canvas::Item& item : app.preview().source_canvas->items())
        if (item.is_image()) return true;
    return false;
}

// Watches the event loop: the longest gap between two ticks of a 1 ms timer.
class StallMeter {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void start() {
        clock_.start();
        last_ = 0;
        longest_ = 0;
        timer_.start();
    }
    double stop_ms() {
        timer_.stop();
        longest_ = std::max(longest_, clock_.nsecsElapsed() - last_);
        return longest_ / 1e6;
    }
    double elapsed_ms() const { return clock_.nsecsElapsed() / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

struct Figures {
    double stall = 0, first = 0, exact = 0, key_stall = 0, key_exact = 0;
};

// Runs the event loop until `done`, at most 60 s; false on time out. It sleeps between
// events as the window's own loop does (the stall meter's timer wakes it each
// millisecond): a loop that polled would take a core from the work being measured.
bool run_until(const std::function<bool()>& done, const std::function<void()>& each = {}) {
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > 60000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (each) each();
    }
    return true;
}

Figures measure(QMainWindow& root, IconConverterApp& app, const QString& path) {
    Figures figures;
    root.findChild<QAction*>(QStringLiteral("_clear_preview"))->trigger();
    QCoreApplication::processEvents();
    app.settings().src_path.set(path);
    StallMeter meter;
    meter.start();
    double first = -1;
    app._btn_preview->click();
    if (shows_source(app)) first = meter.elapsed_ms();
    const bool ok =
        run_until([&] { return !app.preview().source_image().isNull() && preview_settled(app); },
                  [&] {
                      if (first < 0 && shows_source(app)) first = meter.elapsed_ms();
                  });
    figures.exact = meter.elapsed_ms();
    figures.first = first;
    figures.stall = meter.stop_ms();
    if (!ok) std::fprintf(stderr, "window_bench: %s did not load\n", qPrintable(path));

    // Typing a new width over the old one, one key at a time: "1", "2", "8".
    auto* width = root.findChild<QLineEdit*>(QStringLiteral("width_entry"));
    width->selectAll();
    meter.start();
    for (const char key : {'1', '2', '8'}) {
        QTest::keyClick(width, key);
        QCoreApplication::processEvents();
    }
    run_until([&] { return preview_settled(app); });
    figures.key_exact = meter.elapsed_ms();
    figures.key_stall = meter.stop_ms();
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QTemporaryDir folder;
    struct Source {
        const char* name;
        QString path;
    };
    std::fprintf(stderr, "window_bench: making the sources...\n");
    const Source sources[] = {
        {"24 MP JPEG", folder.filePath(QStringLiteral("photo.jpg"))},
        {"4096² PNG", folder.filePath(QStringLiteral("large.png"))},
        {"16 px icon", folder.filePath(QStringLiteral("small.ico"))},
    };
    const auto wanted = [&](const Source& source) {
        return only.isEmpty() || QString::fromUtf8(source.name).contains(only, Qt::CaseInsensitive);
    };
    if (wanted(sources[0])) photo_like(6000, 4000, false).save(sources[0].path, "JPEG", 92);
    if (wanted(sources[1])) photo_like(4096, 4096, true).save(sources[1].path, "PNG");
    if (wanted(sources[2])) photo_like(16, 16, true).save(sources[2].path, "ICO");

    QMainWindow root;
    IconConverterApp app(&root);
    root.show();
    if (!QTest::qWaitForWindowExposed(&root)) std::fprintf(stderr, "window_bench: no window\n");

    std::printf(
        "| source | longest stall | first picture | exact pictures |"
        " longest stall, typing | typing → exact |\n|---|---|---|---|---|---|\n");
    for (const Source& source : sources) {
        if (!wanted(source)) continue;
        std::vector<double> stall, first, exact, key_stall, key_exact;
        measure(root, app, source.path);  // warm: helpers started, caches filled
        for (int i = 0; i < runs; ++i) {
            const Figures f = measure(root, app, source.path);
            stall.push_back(f.stall);
            first.push_back(f.first);
            exact.push_back(f.exact);
            key_stall.push_back(f.key_stall);
            key_exact.push_back(f.key_exact);
        }
        std::printf("| %s | %.0f | %.0f | %.0f | %.0f | %.0f |\n", source.name, median(stall),
                    median(first), median(exact), median(key_stall), median(key_exact));
        std::fflush(stdout);
    }
    return 0;
}
