// The file system turning against a running job: sources that vanish, outputs that cannot
// be written. Each is one counted failure naming the file; the rest of the batch goes on
// and nothing is left behind.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "jobs/convert_file.h"
#include "jobs/run_job.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

QByteArray small_png() {
    return test::qt_encode(test::gradient_image(40, 30), "PNG");
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Runs `after_first` once the first file is done.
class MidBatchSink : public JobSink {
public:
    std::function<void()> after_first;
    std::vector<FileOutcome> outcomes;
    JobSummary summary;

    void file_done(const FileOutcome& outcome) override {
        outcomes.push_back(outcome);
        if (outcomes.size() == 1) after_first();
    }
    void no_images() override { ADD_FAILURE() << "no images"; }
    void finished(const JobSummary& s, const QString&) override { summary = s; }
    void failed(const Reason& reason) override { ADD_FAILURE() << reason.english().toStdString(); }
};

TEST(HostileJob, SourcesThatVanishOrTurnUnreadableMidBatchAreCountedFailures) {
    Sandbox box;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png"})
        box.write(QStringLiteral("in/") + name, small_png());
    MidBatchSink sink;
    sink.after_first = [&] {
        QFile::remove(box.file("in/b.png"));
        // A dangling link stays unreadable even for root.
        QFile::remove(box.file("in/c.png"));
        ASSERT_TRUE(QFile::link(box.file("gone.png"), box.file("in/c.png")));
        // A folder where the file was.
        QFile::remove(box.file("in/d.png"));
        box.mkdir("in/d.png");
    };
    JobSettings settings;
    settings.batch_mode = true;
    // One worker, so that the files go in scan order and the damage lands after the first.
    run_job(
        one_source_job(box.file("in"), box.file("out"), QStringLiteral("PNG"), true),
        [&] { return settings; }, sink, 1);

    EXPECT_EQ(sink.summary.ok, 2);
    EXPECT_EQ(sink.summary.failed, 3);
    ASSERT_EQ(sink.outcomes.size(), 5u);
    for (int i : {1, 2, 3}) {
        EXPECT_FALSE(sink.outcomes[size_t(i)].ok);
        EXPECT_TRUE(
            sink.outcomes[size_t(i)].error.english().contains(sink.outcomes[size_t(i)].source))
            << sink.outcomes[size_t(i)].error.english().toStdString();
    }
    EXPECT_EQ(entries(box.file("out")), (QStringList{"a.png", "e.png"}));
}

FileOutcome convert_into(const QString& out_dir, const Sandbox& box) {
    return convert_file(box.write("in/photo.png", small_png()), out_dir, QStringLiteral("PNG"),
                        JobSettings{});
}

TEST(HostileJob, OutputFolderWithoutWritePermission) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes through the permission bits; see the next test";
    Sandbox box;
    const QString out = box.mkdir("out");
    QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const FileOutcome outcome = convert_into(out, box);
    QFile::setPermissions(out,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.error.english().contains(QStringLiteral("photo.png")))
        << outcome.error.english().toStdString();
    EXPECT_EQ(entries(out), QStringList{});
}

// Folders that nobody, root included, can create files in or create at all.
TEST(HostileJob, OutputFolderThatCannotTakeFiles) {
    Sandbox box;
    const QString plain_file = box.write("plain", "x");
    for (const QString& out : {QStringLiteral("/proc/self"), plain_file + QStringLiteral("/out")}) {
        SCOPED_TRACE(out.toStdString());
        const FileOutcome outcome = convert_into(out, box);
        EXPECT_FALSE(outcome.ok);
        EXPECT_TRUE(outcome.error.english().contains(QStringLiteral("photo.png")))
            << outcome.error.english().toStdString();
        EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/photo.png")));
    }
    EXPECT_EQ(test::read_file(plain_file), QByteArray("x"));
}

TEST(HostileJob, OutputPathThatIsAFolderIsLeftAlone) {
    Sandbox box;
    box.write("out/photo.png/inside.txt", "keep");
    const FileOutcome outcome = convert_into(box.file("out"), box);
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.error.english().contains(QStringLiteral("photo.png")))
        << outcome.error.english().toStdString();
    EXPECT_TRUE(QFileInfo(box.file("out/photo.png")).isDir());
    EXPECT_EQ(entries(box.file("out")), QStringList{"photo.png"});
    EXPECT_EQ(test::read_file(box.file("out/photo.png/inside.txt")), QByteArray("keep"));
}

}  // namespace
}  // namespace tessavo
