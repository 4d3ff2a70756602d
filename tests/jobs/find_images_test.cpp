#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "engine/errors.h"
#include "jobs/find_images.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

QStringList relative(const Sandbox& box, const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) out << p.mid(box.path().size() + 1);
    return out;
}

class FindImages : public ::testing::Test {
protected:
    void SetUp() override {
        box.tree({"in/b.png", "in/Logo.PNG", "in/a.jpg", "in/.png", "in/notes.txt", "in/noext", "in/icons.png/",
                  "in/icons.png/inner.gif", "in/sub/c.svg", "in/sub/deeper/d.ico", "in/Z/e.tif", "in/aa.webp"});
        QFile::link(box.file("in/b.png"), box.file("in/link-to-file.png"));
        QFile::link(box.file("in/sub"), box.file("in/link-to-folder"));
        mkfifo(QFile::encodeName(box.file("in/pipe.png")).constData(), 0600);
    }
    Sandbox box;
};

TEST_F(FindImages, FlatScanTakesRegularImageFilesSortedAsText) {
    EXPECT_EQ(relative(box, _find_images(box.file("in"), false)),
              (QStringList{"in/Logo.PNG", "in/a.jpg", "in/aa.webp", "in/b.png", "in/link-to-file.png"}));
}

// Folders are walked into, never taken; links to folders are not followed; a pipe would
// block the job, so only regular files are taken.
TEST_F(FindImages, RecursiveScanWalksTheTreeAndSortsWholePaths) {
    EXPECT_EQ(relative(box, _find_images(box.file("in"), true)),
              (QStringList{"in/Logo.PNG", "in/Z/e.tif", "in/a.jpg", "in/aa.webp", "in/b.png", "in/icons.png/inner.gif",
                           "in/link-to-file.png", "in/sub/c.svg", "in/sub/deeper/d.ico"}));
}

TEST_F(FindImages, TrailingSeparatorIsKeptInThePaths) {
    EXPECT_EQ(_find_images(box.file("in/sub/"), false), QStringList{box.file("in/sub/c.svg")});
}

TEST_F(FindImages, MissingOrUnlistableFolders) {
    EXPECT_THROW(_find_images(box.file("nowhere"), false), Error);
    EXPECT_THROW(_find_images(box.file("in/b.png"), false), Error);
    EXPECT_TRUE(_find_images(box.file("nowhere"), true).isEmpty());
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    chmod(QFile::encodeName(box.file("in/sub")).constData(), 0);
    EXPECT_THROW(_find_images(box.file("in/sub"), false), Error);
    EXPECT_EQ(relative(box, _find_images(box.file("in"), true)).filter(QStringLiteral("sub/")), QStringList{});
    chmod(QFile::encodeName(box.file("in/sub")).constData(), 0700);
}

}  // namespace
}  // namespace tessavo
