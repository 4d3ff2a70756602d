// The floor of a batch: the time to decode every source and encode every output and
// nothing else, on one thread. A converter can not go below it without faster codecs.
//
//   floor DIR FORMAT WxH   -> prints "decode S encode S total S" (seconds of CPU time)

#include <chrono>
#include <cstdio>
#include <ctime>

#include <QCoreApplication>
#include <QDirIterator>

#include "engine/load_image.h"
#include "engine/memory_reuse.h"
#include "engine/process_image.h"
#include "engine/save_image.h"

int main(int argc, char** argv) {
    tessavo::keep_freed_memory_for_reuse();  // as the converter does: no page faults counted
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: floor DIR FORMAT WxH\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]), format = QString::fromLocal8Bit(argv[2]);
    const QStringList size = QString::fromLocal8Bit(argv[3]).split(u'x');
    tessavo::ConvertOptions options;
    options.resize_w = size.value(0).toInt();
    options.resize_h = size.value(1).toInt();

    // CPU time of this thread: the figure must not depend on what else the machine runs.
    struct clock {
        static std::chrono::nanoseconds now() {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
        }
    };
    double decode = 0, encode = 0;
    QDirIterator it(dir, QDir::Files);
    while (it.hasNext()) {
        const QString path = it.next();
        try {
            auto t0 = clock::now();
            const QImage image = tessavo::open_for_conversion(path, format, &options);
            auto t1 = clock::now();
            const QImage resized = tessavo::process_image(image, options);
            auto t2 = clock::now();
            const QByteArray bytes = tessavo::encode_image(resized, format, options);
            auto t3 = clock::now();
            decode += std::chrono::duration<double>(t1 - t0).count();
            encode += std::chrono::duration<double>(t3 - t2).count();
            (void)bytes;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    }
    std::printf("decode %.2f encode %.2f total %.2f\n", decode, encode, decode + encode);
    return 0;
}
