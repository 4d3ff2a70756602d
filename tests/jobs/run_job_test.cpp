/*
 * Covers the closing text of a job and the way run_job drives its sink and its settings callback.
 * The text tests pin the exact wording and rounding, including under a locale with a decimal
 * comma. The job tests convert small sandbox images with a RecordingSink, then compare the
 * returned summary, the recorded events and the files on disk. Settings come from a callback
 * rather than a fixed value, which lets one test change them while the job runs.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <QFileInfo>

#include "jobs/run_job.h"
#include "support/decimal_comma.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

struct TextCase {
    int ok, failed;
    double seconds;
    const char* text;
};

class ResultText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ResultText, IsExact) {
    const TextCase& c = GetParam();
    EXPECT_EQ(result_text(c.ok, c.failed, c.seconds).toStdString(), std::string(c.text));
}

// With no failures the failure clause is left out, but zero successes are still stated. Seconds
// are rounded to one decimal: 0.04 gives 0.0, and 61.25, which binary floating point holds
// exactly, is a tie that goes to the even digit and gives 61.2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultText,
    ::testing::Values(TextCase{3, 1, 2.4, "✅ 完成！成功 3 个，失败 1 个，耗时 2.4s"},
                      TextCase{5, 0, 0.04, "✅ 完成！成功 5 个，耗时 0.0s"},
                      TextCase{0, 1, 0.0, "✅ 完成！成功 0 个，失败 1 个，耗时 0.0s"},
                      TextCase{12, 0, 61.25, "✅ 完成！成功 12 个，耗时 61.2s"}));

// Whatever the user's locale: the C library's number formatting follows LC_NUMERIC, which
// Qt sets from the environment.
TEST(ResultTextLocale, KeepsItsDecimalPointUnderADecimalCommaLocale) {
    test::DecimalCommaLocale comma;
    ASSERT_TRUE(comma.ok()) << comma.error().toStdString();
    char probe[16];
    // Shows that plain C formatting really prints a comma at this point; otherwise the checks
    // below would pass without testing anything.
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    ASSERT_STREQ(probe, "0,5");  // the locale is in force
    EXPECT_EQ(result_text(1, 0, 0.06).toStdString(), std::string("✅ 完成！成功 1 个，耗时 0.1s"));
    EXPECT_EQ(result_text(1, 0, 61.25).toStdString(), std::string("✅ 完成！成功 1 个，耗时 61.2s"));
}

// Keeps every outcome as well as the closing events, so that a test can count the converted files
// and derived sinks can react to them.
struct RecordingSink : JobSink {
    std::vector<FileOutcome> files;
    QStringList events;
    void file_done(const FileOutcome& o) override { files.push_back(o); }
    void no_images() override { events << QStringLiteral("no_images"); }
    void finished(const JobSummary&, const QString& text) override { events << text; }
    void failed(const Reason& reason) override {
        events << QStringLiteral("failed: ") + reason.english();
    }
};

TEST(RunJob, SingleFileSuccessAndFailure) {
    Sandbox box;
    const QString good = box.write("a.png", test::qt_encode(test::gradient_image(20, 10), "PNG"));
    JobSettings settings;
    RecordingSink sink;
    JobSummary s = run_job(
        one_source_job(good, box.path(), QStringLiteral("ICO"), false), [&] { return settings; },
        sink);
    EXPECT_EQ(s.ok, 1);
    ASSERT_EQ(sink.events.size(), 1);
    EXPECT_TRUE(sink.events[0].startsWith(QStringLiteral("✅ 完成！成功 1 个，耗时 ")))
        << sink.events[0].toStdString();
    EXPECT_TRUE(QFileInfo::exists(box.file("a.ico")));

    RecordingSink bad;
    // A missing single file is a counted failure, not a failed job: the sink gets finished with
    // the usual text, and the reason is in the summary's failures.
    s = run_job(
        one_source_job(box.file("missing.png"), box.path(), QStringLiteral("ICO"), false),
        [&] { return settings; }, bad);
    EXPECT_EQ(s.failed, 1);
    ASSERT_EQ(bad.events.size(), 1);
    EXPECT_TRUE(bad.events[0].startsWith(QStringLiteral("✅ 完成！成功 0 个，失败 1 个，耗时 ")));
    ASSERT_EQ(s.failures.size(), 1u);
    EXPECT_TRUE(s.failures[0].error.english().contains(QStringLiteral("missing.png")));
}

// A change made while a job runs applies to every file converted after it.
TEST(RunJob, ReadsTheSettingsAfreshForEveryFile) {
    Sandbox box;
    for (const char* name : {"in/a.png", "in/b.png", "in/c.png"})
        box.write(name, test::qt_encode(test::gradient_image(100, 100), "PNG"));
    int calls = 0;
    RecordingSink sink;
    run_job(
        one_source_job(box.file("in"), box.file("out"), QStringLiteral("PNG"), true),
        [&] {
            JobSettings s;
            s.batch_mode = true;
            // The size encodes which call produced it. Call 1 returns 10 and is used to decide
            // folder mode, so a.png, b.png and c.png get calls 2, 3 and 4, that is 20, 30 and 40
            // pixels.
            s.convert.resize_w = s.convert.resize_h = 10 * ++calls;
            return s;
        },
        sink);
    ASSERT_EQ(sink.files.size(), 3u);
    // The first call decides folder mode; then one call per file.
    EXPECT_EQ(test::qt_decode(test::read_file(box.file("out/a.png"))).width(), 20);
    // The last file shows that the settings were not read once and then reused.
    EXPECT_EQ(test::qt_decode(test::read_file(box.file("out/c.png"))).width(), 40);
}

// Stopping ends the job after the file in progress and still reports what was done.
TEST(RunJob, StopsBetweenFiles) {
    Sandbox box;
    for (const char* name : {"in/a.png", "in/b.png", "in/c.png"})
        box.write(name, test::qt_encode(test::gradient_image(8, 8), "PNG"));
    struct StopAfterFirst : RecordingSink {
        // Turns true as soon as file_done has stored the first outcome. The job is given one
        // worker, so no second file is already in progress at that moment.
        bool should_stop() const override { return !files.empty(); }
    } sink;
    JobSettings settings;
    settings.batch_mode = true;
    const JobSummary s = run_job(
        one_source_job(box.file("in"), box.file("out"), QStringLiteral("GIF"), true),
        [&] { return settings; }, sink, 1);
    EXPECT_EQ(s.ok, 1);
    // A stopped job still closes with finished, and its text counts just the one file that was
    // converted.
    ASSERT_EQ(sink.events.size(), 1);
    EXPECT_TRUE(sink.events[0].startsWith(QStringLiteral("✅ 完成！成功 1 个，耗时 ")));
    EXPECT_FALSE(QFileInfo::exists(box.file("out/b.gif")));
}

}  // namespace
}  // namespace tessavo
