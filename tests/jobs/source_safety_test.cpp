// What a job does to the user's own files: an output that lands on a source of the job
// sends that source to the trash (when asked), and a source converted after that is read
// from its original content.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "jobs/run_job.h"
#include "jobs/source_ledger.h"
#include "support/fixtures.h"
#include "support/sandbox.h"
#include "support/trash.h"

namespace tessavo {
namespace {

using test::Sandbox;

struct Recorder : JobSink {
    QStringList events;
    JobSummary summary;
    void file_started(const QString& source) override {
        events << QStringLiteral("start ") + QFileInfo(source).fileName();
    }
    void file_done(const FileOutcome& o) override {
        events << QStringLiteral("done ") + QFileInfo(o.source).fileName() +
                      (o.ok ? QString() : QStringLiteral(" failed"));
    }
    void no_images() override { events << QStringLiteral("no_images"); }
    void finished(const JobSummary& s, const QString&) override { summary = s; }
    void failed(const Reason& reason) override {
        events << QStringLiteral("failed: ") + reason.english();
    }
};

// Two pictures that differ in every pixel, so that a decoded output tells which it came from.
const QImage RED = test::solid_image(30, 20, QColor(220, 20, 20));
const QImage BLUE = test::solid_image(24, 24, QColor(20, 20, 220));

QImage decoded(const QString& path) {
    return test::qt_decode(test::read_file(path)).convertToFormat(QImage::Format_ARGB32);
}

// photos/b.jpg (red) and photos/b.png (blue) both map to photos/b.png: b.jpg is converted
// first and its output lands on b.png before b.png has been read.
struct Photos {
    Sandbox box;
    QString folder = box.mkdir(QStringLiteral("photos"));
    QByteArray blue_png = test::qt_encode(BLUE, "PNG");
    QString b_jpg = box.write(QStringLiteral("photos/b.jpg"), test::qt_encode(RED, "JPEG", 95));
    QString b_png = box.write(QStringLiteral("photos/b.png"), blue_png);

    JobSummary convert(bool trash, Recorder& sink, int workers = 1) {
        JobRequest request = one_source_job(folder, folder, QStringLiteral("PNG"), true);
        request.trash_replaced_sources = trash;
        JobSettings settings;
        settings.convert.resize_w = settings.convert.resize_h = 1000;  // every picture its own size
        return run_job(
            request, [&] { return settings; }, sink, workers);
    }
};

TEST(SourceSafety, AReplacedSourceGoesToTheTrashAndIsStillConvertedFromIt) {
    Photos photos;
    test::TrashInSandbox trash(photos.box.file(QStringLiteral("home")));
    Recorder sink;
    const JobSummary summary = photos.convert(true, sink);
    EXPECT_EQ(summary.ok, 2);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_EQ(summary.trashed, QStringList{photos.b_png});
    // The user's b.png is in the trash byte for byte, and the last output (b.png's own) was
    // made from it, not from b.jpg's output.
    EXPECT_EQ(test::read_file(trash.trashed(QStringLiteral("b.png"))), photos.blue_png);
    EXPECT_EQ(test::max_channel_difference(decoded(photos.b_png), BLUE), 0);
    EXPECT_EQ(sink.events, (QStringList{"start b.jpg", "done b.jpg", "start b.png", "done b.png"}));
}

// Writing the output that sent a source to the trash failed: the source is back in its place
// and intact, so the next output to land there sends it to the trash again instead of
// replacing it.
// A file is known by where it really is, however a path names it: through a linked folder, as
// a link itself, with "..", relative to the current folder; and not at all when nothing is
// there. Each spelling is asked of one ledger in turn, so a folder resolved for one path
// serves the next.
TEST(SourceSafety, AFileIsKnownByItsRealPathHoweverItIsNamed) {
    Sandbox box;
    const QString a = box.write(QStringLiteral("real/a.png"), "picture a");
    const QString real = QFileInfo(a).canonicalFilePath();
    ASSERT_FALSE(real.isEmpty());
    ASSERT_TRUE(QFile::link(box.file(QStringLiteral("real")), box.file(QStringLiteral("via"))));
    ASSERT_TRUE(QFile::link(a, box.file(QStringLiteral("real/link.png"))));
    ASSERT_TRUE(QFile::link(box.file(QStringLiteral("real/gone.png")),
                            box.file(QStringLiteral("real/dangling.png"))));
    box.mkdir(QStringLiteral("real/sub"));
    const SourceLedger ledger({a}, false);
    const struct {
        QString path;
        QString identity;
    } cases[] = {
        {a, real},
        {box.file(QStringLiteral("via/a.png")), real},
        {box.file(QStringLiteral("via/link.png")), real},
        {box.file(QStringLiteral("real/link.png")), real},
        {box.file(QStringLiteral("via/sub/../a.png")), real},
        {box.file(QStringLiteral("real/missing.png")), QString()},
        {box.file(QStringLiteral("via/dangling.png")), QString()},
        {box.file(QStringLiteral("via/sub")), QFileInfo(box.file("real/sub")).canonicalFilePath()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ledger.identity(c.path).toStdString(), c.identity.toStdString());
    EXPECT_TRUE(ledger.is_intact_source(box.file(QStringLiteral("via/link.png"))));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(box.file(QStringLiteral("via"))));
    EXPECT_EQ(ledger.identity(QStringLiteral("a.png")).toStdString(), real.toStdString());
    EXPECT_EQ(ledger.identity(QStringLiteral("sub/../link.png")).toStdString(), real.toStdString());
    QDir::setCurrent(previous);
}

TEST(SourceSafety, AFailedWriteBringsTheTrashedSourceBackIntact) {
    Sandbox box;
    test::TrashInSandbox trash(box.file(QStringLiteral("home")));
    const QString a = box.write(QStringLiteral("photos/a.png"), "picture a");
    const QString b = box.write(QStringLiteral("photos/b.jpg"), "picture b");
    SourceLedger ledger({a, b}, true);
    const SourceLedger::Replacement first = ledger.before_replacing(a, b);
    ASSERT_TRUE(first.trashed());
    ASSERT_FALSE(QFileInfo::exists(a));
    ledger.writing_failed(first);
    EXPECT_EQ(test::read_file(a), "picture a");
    EXPECT_FALSE(QFileInfo::exists(first.trash_path));
    EXPECT_TRUE(ledger.is_intact_source(a));
    EXPECT_EQ(ledger.readable_path(a), a);
    const SourceLedger::Replacement again = ledger.before_replacing(a, b);
    ASSERT_TRUE(again.trashed()) << "a later output would replace the source with no copy kept";
    EXPECT_EQ(test::read_file(again.trash_path), "picture a");
}

// Without a trash, or with one that refuses the file, an output never replaces another
// source: b.jpg fails with the reason, and b.png converts from itself.
TEST(SourceSafety, WithoutTheTrashAnOutputNeverReplacesAnotherSource) {
    for (bool blocked_trash : {false, true}) {
        Photos photos;
        test::TrashInSandbox trash(photos.box.file(QStringLiteral("home")), blocked_trash);
        Recorder sink;
        // Asked for the trash only when one is there to be refused.
        const JobSummary summary = photos.convert(blocked_trash, sink, 2);
        EXPECT_EQ(summary.ok, 1) << blocked_trash;
        ASSERT_EQ(summary.failures.size(), 1u);
        EXPECT_EQ(summary.failures[0].source, photos.b_jpg);
        EXPECT_EQ(summary.failures[0].error.english(),
                  photos.b_jpg + QStringLiteral(": its output would replace ") + photos.b_png +
                      (blocked_trash ? QStringLiteral(", another source of this job, and no trash "
                                                      "was available to keep it")
                                     : QStringLiteral(", another source of this job; use --trash "
                                                      "or -o")));
        EXPECT_TRUE(summary.trashed.isEmpty());
        EXPECT_EQ(test::max_channel_difference(decoded(photos.b_png), BLUE), 0);
        EXPECT_FALSE(QFileInfo::exists(trash.trashed(QStringLiteral("b.png"))));
    }
}

TEST(SourceSafety, ASourceConvertedOntoItselfGoesToTheTrashOnlyOnceItsOutputIsReady) {
    Sandbox box;
    test::TrashInSandbox trash(box.file(QStringLiteral("home")));
    const QByteArray original = test::qt_encode(test::gradient_image(64, 40, 255), "JPEG", 90);
    const QString photo = box.write(QStringLiteral("a.jpg"), original);
    const QString broken = box.write(QStringLiteral("c.jpg"), original.left(200));
    JobRequest request;
    request.sources = {{photo, box.path(), false}, {broken, box.path(), false}};
    request.format = QStringLiteral("JPG");
    request.trash_replaced_sources = true;
    JobSettings settings;
    settings.convert.resize_w = settings.convert.resize_h = 16;
    Recorder sink;
    const JobSummary summary = run_job(
        request, [&] { return settings; }, sink, 2);
    EXPECT_EQ(summary.ok, 1);
    EXPECT_EQ(summary.trashed, QStringList{photo});
    EXPECT_EQ(test::read_file(trash.trashed(QStringLiteral("a.jpg"))), original);
    EXPECT_EQ(decoded(photo).size(), QSize(16, 10));
    // A source that fails to convert is never moved: nothing new was ready to replace it.
    EXPECT_EQ(test::read_file(broken), original.left(200));
    EXPECT_FALSE(QFileInfo::exists(trash.trashed(QStringLiteral("c.jpg"))));
}

TEST(SourceSafety, OutputsThatAreNoSourcesAreReplacedAsBefore) {
    Sandbox box;
    test::TrashInSandbox trash(box.file(QStringLiteral("home")));
    const QString source = box.write(QStringLiteral("in/a.png"), test::qt_encode(BLUE, "PNG"));
    box.write(QStringLiteral("out/a.png"), QByteArray("an earlier output"));
    JobRequest request =
        one_source_job(source, box.file(QStringLiteral("out")), QStringLiteral("PNG"), false);
    request.trash_replaced_sources = true;
    JobSettings settings;
    Recorder sink;
    const JobSummary summary = run_job(
        request, [&] { return settings; }, sink);
    EXPECT_EQ(summary.ok, 1);
    EXPECT_TRUE(summary.trashed.isEmpty());
    EXPECT_EQ(decoded(box.file(QStringLiteral("out/a.png"))).size(), BLUE.size());
    EXPECT_FALSE(QFileInfo::exists(box.file(QStringLiteral("home/data/Trash/files/a.png"))));
}

// With several workers, a chain whose output lands on another chain's source runs with it on
// one worker, in scan order: in/a.jpg's output is other/a.png, itself a source of the job.
TEST(SourceSafety, AnOutputOnAnotherSourceWaitsForItInScanOrder) {
    Sandbox box;
    test::TrashInSandbox trash(box.file(QStringLiteral("home")));
    box.write(QStringLiteral("in/a.jpg"), test::qt_encode(RED, "JPEG", 95));
    const QByteArray blue = test::qt_encode(BLUE, "PNG");
    const QString other = box.write(QStringLiteral("other/a.png"), blue);
    for (int i = 0; i < 6; ++i)
        box.write(QStringLiteral("in/z%1.png").arg(i),
                  test::qt_encode(test::gradient_image(40, 40), "PNG"));
    JobRequest request;
    request.sources = {{box.file(QStringLiteral("in")), box.file(QStringLiteral("other")), true},
                       {other, box.file(QStringLiteral("later")), false}};
    request.format = QStringLiteral("PNG");
    request.trash_replaced_sources = true;
    JobSettings settings;
    Recorder sink;
    const JobSummary summary = run_job(
        request, [&] { return settings; }, sink, 4);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_EQ(summary.trashed, QStringList{other});
    EXPECT_EQ(test::read_file(trash.trashed(QStringLiteral("a.png"))), blue);
    // other/a.png's own output was made from the blue original.
    EXPECT_EQ(test::max_channel_difference(decoded(box.file(QStringLiteral("later/a.png"))), BLUE),
              0);
}

}  // namespace
}  // namespace tessavo
