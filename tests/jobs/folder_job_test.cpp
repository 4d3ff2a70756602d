/*
 * Runs whole folder jobs through run_job and compares the files they leave and the events they
 * report. A Recorder sink turns the job's callbacks into short strings in call order and keeps the
 * groups of colliding sources passed to started. The cases cover where outputs land for different
 * source spellings, which source wins when two map to one output, and how empty or missing folders
 * end.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include "engine/errors.h"
#include "jobs/output_paths.h"
#include "jobs/run_job.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

// Each job is expected to add exactly one closing event, so the length of the list also shows how
// many jobs have ended.
struct Recorder : JobSink {
    QStringList events;
    std::vector<QStringList> collisions;
    void started(int, const std::vector<QStringList>& groups) override { collisions = groups; }
    void no_images() override { events << QStringLiteral("no_images"); }
    void finished(const JobSummary& s, const QString&) override {
        events << QStringLiteral("ok %1 failed %2").arg(s.ok).arg(s.failed);
    }
    void failed(const Reason& reason) override {
        events << QStringLiteral("failed: ") + reason.english();
    }
};

// Every file under `root`, relative to it, sorted.
QStringList files_under(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
    // QDirIterator promises no order, so the list is sorted to compare equal to the fixed
    // expectations.
    out.sort();
    return out;
}

QByteArray png(int w, int h) {
    return test::qt_encode(test::gradient_image(w, h), "PNG");
}

// A trailing "/" on the source matters: with it the folder's contents go straight into the output
// folder, without it the folder's own name becomes the first level.
struct MirrorCase {
    const char* name;
    const char* source;   // relative to the sandbox; may end with "/"
    const char* out_dir;  // relative to the sandbox
    bool include_subdirs;
    QStringList expected_under_out;
};

class FolderJob : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(FolderJob, PlacesOutputsAsMirrored) {
    const MirrorCase& c = GetParam();
    Sandbox box;
    box.write("in/a.png", png(8, 8));
    box.write("in/sub/b.png", png(8, 8));
    JobSettings settings;
    settings.batch_mode = true;
    settings.include_subdirs = c.include_subdirs;
    Recorder sink;
    run_job(
        one_source_job(box.file(QLatin1String(c.source)), box.file(QLatin1String(c.out_dir)),
                       QStringLiteral("BMP"), true),
        [&] { return settings; }, sink);
    // Stops here on a wrong count, because events[0] is read below.
    ASSERT_EQ(sink.events.size(), 1);
    // The filter drops the PNG sources, which share the folder with the outputs in the case that
    // writes "in" into "in".
    QStringList outputs =
        files_under(box.file(QLatin1String(c.out_dir))).filter(QStringLiteral(".bmp"));
    EXPECT_EQ(outputs, c.expected_under_out) << sink.events[0].toStdString();
}

// With "in" as source and "out" as destination, in/sub/b.png becomes out/in/sub/b.bmp, while "in/"
// gives out/sub/b.bmp. Without subfolders the source's name is not added either, so a.bmp lies
// directly in out. Writing into the source folder itself adds no extra "in" level.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderJob,
    ::testing::Values(
        MirrorCase{"source_name_is_first_level", "in", "out", true, {"in/a.bmp", "in/sub/b.bmp"}},
        MirrorCase{
            "trailing_separator_writes_straight_in", "in/", "out", true, {"a.bmp", "sub/b.bmp"}},
        MirrorCase{"without_subfolders_only_the_top", "in", "out", false, {"a.bmp"}},
        MirrorCase{
            "into_the_source_folder_beside_sources", "in", "in", true, {"a.bmp", "sub/b.bmp"}}),
    [](const auto& row) { return std::string(row.param.name); });

// The path from the base to the source's folder is appended to the output folder: from /d, the
// source /d/in/sub/x.png yields in/sub. A source outside the base would need ".." steps that climb
// out of the output folder, so that throws.
TEST(MirroredFolder, NeverLeavesTheOutputFolder) {
    EXPECT_EQ(mirrored_folder(QStringLiteral("/d/in/sub/x.png"), QStringLiteral("/d"),
                              QStringLiteral("/e/out")),
              QStringLiteral("/e/out/in/sub"));
    EXPECT_THROW(mirrored_folder(QStringLiteral("/d/x.png"), QStringLiteral("/d/in/sub"),
                                 QStringLiteral("/e/out")),
                 Error);
}

// a.jpg sorts before a.png, and both map to a.bmp: the later one wins with overwrite on,
// and is skipped (a success) with overwrite off.
TEST(FolderJobCollisions, ScanOrderDecides) {
    for (bool overwrite : {true, false}) {
        Sandbox box;
        box.write("in/a.jpg", test::qt_encode(test::gradient_image(30, 30, 255), "JPEG"));
        box.write("in/a.png", png(20, 20));
        JobSettings settings;
        settings.batch_mode = true;
        settings.overwrite = overwrite;
        Recorder sink;
        run_job(
            one_source_job(box.file("in"), box.file("out"), QStringLiteral("BMP"), true),
            [&] { return settings; }, sink);
        // Both files count as successes in both modes: an overwritten output and a skipped one are
        // not failures.
        EXPECT_EQ(sink.events, QStringList{QStringLiteral("ok 2 failed 0")});
        ASSERT_EQ(sink.collisions.size(), 1u);
        EXPECT_EQ(sink.collisions[0], (QStringList{box.file("in/a.jpg"), box.file("in/a.png")}));
        // The width tells which source the output came from: 30 for the JPEG, 20 for the PNG.
        EXPECT_EQ(test::qt_decode(test::read_file(box.file("out/a.bmp"))).width(),
                  overwrite ? 20 : 30);
    }
}

TEST(FolderJobOutcomes, EmptyFolderAndUnlistableSource) {
    Sandbox box;
    box.tree({"empty/notes.txt"});
    JobSettings settings;
    settings.batch_mode = true;
    // One sink serves all three runs, so the event at index n belongs to run n, counted from zero.
    Recorder sink;
    run_job(
        one_source_job(box.file("empty"), box.file("out"), QStringLiteral("PNG"), true),
        [&] { return settings; }, sink);
    run_job(
        one_source_job(box.file("missing"), box.file("out"), QStringLiteral("PNG"), true),
        [&] { return settings; }, sink);
    ASSERT_EQ(sink.events.size(), 2);
    EXPECT_EQ(sink.events[0], QStringLiteral("no_images"));
    EXPECT_TRUE(sink.events[1].startsWith(QStringLiteral("failed: ")))
        << sink.events[1].toStdString();
    settings.include_subdirs = true;  // a recursive scan of a missing folder finds nothing
    run_job(
        one_source_job(box.file("missing"), box.file("out"), QStringLiteral("PNG"), true),
        [&] { return settings; }, sink);
    // value(2) gives an empty string if the event is absent, so the comparison fails cleanly
    // instead of reading past the end.
    EXPECT_EQ(sink.events.value(2), QStringLiteral("no_images"));
}

}  // namespace
}  // namespace tessavo
