#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
        box.tree({"in/b.png", "in/Logo.PNG", "in/a.jpg", "in/.png", "in/notes.txt", "in/noext",
                  "in/icons.png/", "in/icons.png/inner.gif", "in/sub/c.svg", "in/sub/deeper/d.ico",
                  "in/Z/e.tif", "in/aa.webp"});
        QFile::link(box.file("in/b.png"), box.file("in/link-to-file.png"));
        QFile::link(box.file("in/sub"), box.file("in/link-to-folder"));
        mkfifo(QFile::encodeName(box.file("in/pipe.png")).constData(), 0600);
    }
    Sandbox box;
};

TEST_F(FindImages, FlatScanTakesRegularImageFilesSortedAsText) {
    EXPECT_EQ(
        relative(box, _find_images(box.file("in"), false)),
        (QStringList{"in/Logo.PNG", "in/a.jpg", "in/aa.webp", "in/b.png", "in/link-to-file.png"}));
}

// Folders are walked into, never taken; links to folders are not followed; a pipe would
// block the job, so only regular files are taken.
TEST_F(FindImages, RecursiveScanWalksTheTreeAndSortsWholePaths) {
    EXPECT_EQ(relative(box, _find_images(box.file("in"), true)),
              (QStringList{"in/Logo.PNG", "in/Z/e.tif", "in/a.jpg", "in/aa.webp", "in/b.png",
                           "in/icons.png/inner.gif", "in/link-to-file.png", "in/sub/c.svg",
                           "in/sub/deeper/d.ico"}));
}

// The job's output folder inside the tree is left out, however it is spelled; the source
// folder itself (outputs beside their sources) and a folder elsewhere change nothing.
TEST_F(FindImages, TheOutputFolderInsideTheTreeIsLeftOut) {
    const QStringList everything = _find_images(box.file("in"), true);
    QStringList without_sub;
    for (const QString& path : everything)
        if (!path.contains(QStringLiteral("/in/sub/"))) without_sub << path;
    ASSERT_EQ(without_sub.size() + 2, everything.size());
    const std::pair<const char*, bool> cases[] = {
        {"in/sub", true}, {"in/./sub/", true},  {"in/link-to-folder", true}, {"in", false},
        {"in/", false},   {"elsewhere", false}, {"in/sub/c.svg", false},     {"", false}};
    for (const auto& [skip, left_out] : cases) {
        const QString folder = *skip ? box.file(QLatin1String(skip)) : QString();
        EXPECT_EQ(_find_images(box.file("in"), true, folder), left_out ? without_sub : everything)
            << skip;
    }
}

TEST_F(FindImages, TrailingSeparatorIsKeptInThePaths) {
    EXPECT_EQ(_find_images(box.file("in/sub/"), false), QStringList{box.file("in/sub/c.svg")});
}

TEST_F(FindImages, MissingFoldersAndFiles) {
    EXPECT_THROW(_find_images(box.file("nowhere"), false), Error);
    EXPECT_THROW(_find_images(box.file("in/b.png"), false), Error);
    EXPECT_TRUE(_find_images(box.file("nowhere"), true).isEmpty());
}

// What the scan made of a folder it may not list: one bit per finding, 0 when all is well.
enum UnlistableFinding {
    kFlatScanListed = 1,
    kRecursiveScanFailed = 2,
    kRecursiveScanEnteredIt = 4
};

int scan_unlistable(const Sandbox& box) {
    int findings = 0;
    try {
        _find_images(box.file("in/sub"), false);
        findings |= kFlatScanListed;
    } catch (const Error&) {
    }
    try {
        if (!_find_images(box.file("in"), true).filter(QStringLiteral("sub/")).isEmpty())
            findings |= kRecursiveScanEnteredIt;
    } catch (const Error&) {
        findings |= kRecursiveScanFailed;
    }
    return findings;
}

// Root reads every folder whatever its mode, so as root the scan runs in a child process
// that has given up root for the unprivileged user "nobody".
int scan_unlistable_without_root(const Sandbox& box) {
    if (geteuid() != 0) return scan_unlistable(box);
    constexpr uid_t kNobody = 65534;
    for (const char* folder : {"", "in"})  // the child must still reach in/ and list it
        chmod(QFile::encodeName(box.file(QLatin1String(folder))).constData(), 0755);
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
        _exit(scan_unlistable(box));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 101;
    return WEXITSTATUS(status);
}

TEST_F(FindImages, UnlistableFolderFailsAloneAndIsSkippedInsideATree) {
    chmod(QFile::encodeName(box.file("in/sub")).constData(), 0);
    const int findings = scan_unlistable_without_root(box);
    chmod(QFile::encodeName(box.file("in/sub")).constData(), 0700);
    ASSERT_LT(findings, 100) << (findings == 100 ? "the child could not become nobody"
                                                 : "the child died");
    EXPECT_FALSE(findings & kFlatScanListed) << "a folder that may not be listed was listed";
    EXPECT_FALSE(findings & kRecursiveScanFailed)
        << "one unlistable subfolder failed the whole scan";
    EXPECT_FALSE(findings & kRecursiveScanEnteredIt);
}

}  // namespace
}  // namespace tessavo
