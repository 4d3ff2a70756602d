// The preview (its own threads in the window's process) and a job (its workers) use the
// engine at the same time: Qt's readers and writers, giflib, libimagequant, libwebp,
// librsvg with text, an icon container. The preview encodes what a conversion writes and
// reads it back, as the window does, its resizes on two threads.
// Every result must equal the one computed alone. Run under ThreadSanitizer by
// scripts/test-sanitizers.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <QDir>

#include "engine/prepare_source.h"
#include "engine/resize.h"
#include "engine/save_image.h"
#include "jobs/run_job.h"
#include "preview/output_preview.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

class CountingSink : public JobSink {
public:
    JobSummary summary;
    void no_images() override { ADD_FAILURE() << "no images"; }
    void finished(const JobSummary& s, const QString&) override { summary = s; }
    void failed(const Reason& reason) override { ADD_FAILURE() << reason.english().toStdString(); }
};

// What the processed canvas shows for `path`, in a format of its own for each source.
QImage preview(const QString& path, int index, const ConvertOptions& options) {
    static const char* const formats[] = {"ICO", "GIF", "SVG", "WebP", "JPG"};
    const QString format = QString::fromLatin1(formats[index % 5]);
    return preview_output(prepare_source(path, format, options), format, options, {80, 80}).picture;
}

TEST(ConcurrentUse, PreviewAndJobAtOnceGiveTheResultsOfEachAlone) {
    Sandbox box;
    const QImage image = test::gradient_image(300, 200);
    box.write("in/photo.jpg", test::qt_encode(image, "JPEG"));
    box.write("in/alpha.png", test::qt_encode(image, "PNG"));
    // Large enough for the preview's resizes to share their rows with a second thread; opaque,
    // so that Qt's own thread pool (whose threads GLib's allocator serves out of the
    // sanitizer's sight) is not asked to premultiply it.
    box.write("in/large.png", test::qt_encode(test::gradient_image(640, 480, 255), "PNG"));
    box.write("in/icon.ico", test::qt_encode(test::gradient_image(64, 64), "ICO"));
    box.write("in/palette.gif", encode_image(image, QStringLiteral("GIF"), ConvertOptions{}));
    // Text goes through fontconfig and pango.
    box.write("in/drawing.svg",
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"80\">"
              "<rect width=\"120\" height=\"80\" fill=\"teal\"/>"
              "<text x=\"4\" y=\"40\" font-size=\"20\">Preview</text></svg>");
    const QStringList names = QDir(box.file("in")).entryList(QDir::Files, QDir::Name);

    ConvertOptions options;
    options.resize_w = options.resize_h = 100;
    std::vector<QImage> alone;
    for (int i = 0; i < names.size(); ++i)
        alone.push_back(preview(box.file("in/" + names[i]), i, options));

    std::atomic<bool> job_done{false};
    int previews = 0;
    std::thread window([&] {
        const ResizeThreads both_cores(2);  // as the preview's worker
        // At least one round, then keep going for as long as the job runs.
        do {
            for (int i = 0; i < names.size(); ++i)
                EXPECT_EQ(preview(box.file("in/" + names[i]), i, options), alone[size_t(i)])
                    << names[i].toStdString();
            ++previews;
        } while (!job_done.load());
    });

    for (const char* format : {"ICO", "PNG", "GIF", "SVG", "WebP"}) {
        JobSettings settings;
        settings.batch_mode = true;
        CountingSink sink;
        run_job(
            one_source_job(box.file("in"), box.file(QStringLiteral("out/") + format),
                           QString::fromLatin1(format), true),
            [&] { return settings; }, sink, 2);
        EXPECT_EQ(sink.summary.ok, names.size()) << format;
        EXPECT_EQ(sink.summary.failed, 0) << format;
    }
    job_done = true;
    window.join();
    EXPECT_GE(previews, 1);
}

}  // namespace
}  // namespace tessavo
