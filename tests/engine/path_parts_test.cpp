// The one set of path helpers: every split of a path by hand goes through these.
#include <gtest/gtest.h>

#include "engine/path_parts.h"

namespace tessavo {
namespace {

// One path with the two pieces it must split into, as UTF-8 literals. An empty string is a real
// expectation: no folder, or no last component.
struct SplitCase {
    const char* path;
    const char* folder;
    const char* last;
};

class PathSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PathSplit, FolderPartAndLastComponent) {
    const SplitCase& c = GetParam();
    // Both halves are checked on the same input, and the path is streamed so that a failure names
    // its case.
    EXPECT_EQ(folder_part(QString::fromUtf8(c.path)), QString::fromUtf8(c.folder)) << c.path;
    EXPECT_EQ(last_path_component(QString::fromUtf8(c.path)), QString::fromUtf8(c.last)) << c.path;
}

// These hold on every platform. A run of separators counts as one, so "a//b.png" gives "a", but a
// root keeps its slash: "//a.png" gives "/", not "".
INSTANTIATE_TEST_SUITE_P(
    Paths, PathSplit,
    ::testing::Values(SplitCase{"D:/pics/a.png", "D:/pics", "a.png"},
                      SplitCase{"a//b.png", "a", "b.png"}, SplitCase{"/a.png", "/", "a.png"},
                      SplitCase{"//a.png", "/", "a.png"}, SplitCase{"a.png", "", "a.png"},
                      SplitCase{"", "", ""},
                      SplitCase{"D:/in/", "D:/in",
                                ""},  // a trailing separator: the folder is its own folder part
                      SplitCase{"/", "/", ""}));

#if defined(Q_OS_WIN)
// A drive root keeps its slash, as "C:" alone means the current folder on that drive.
INSTANTIATE_TEST_SUITE_P(WindowsPaths, PathSplit,
                         ::testing::Values(SplitCase{"C:\\x\\a\\b.png", "C:\\x\\a", "b.png"},
                                           SplitCase{"C:/a.png", "C:/", "a.png"}));
#else
// Here a backslash or a colon is an ordinary name character, so "/x/a:" loses its trailing slash,
// unlike a drive root.
INSTANTIATE_TEST_SUITE_P(
    UnixPaths, PathSplit,
    ::testing::Values(SplitCase{"/x/a\\b.png", "/x",
                                "a\\b.png"},  // one name with a backslash in it
                      SplitCase{"a\\b.png", "", "a\\b.png"},
                      SplitCase{"/x/a:/b.png", "/x/a:", "b.png"}));
#endif

TEST(PathJoin, OneSeparatorBetween) {
    EXPECT_EQ(join_path(QStringLiteral("out"), QStringLiteral("a.ico")),
              QStringLiteral("out/a.ico"));
    EXPECT_EQ(join_path(QStringLiteral("out/"), QStringLiteral("a.ico")),
              QStringLiteral("out/a.ico"));
    // An empty folder adds no separator: "/a.ico" would point at the root.
    EXPECT_EQ(join_path(QString(), QStringLiteral("a.ico")), QStringLiteral("a.ico"));
#if !defined(Q_OS_WIN)
    // The backslash belongs to the folder's name here, so a slash must still follow it.
    EXPECT_EQ(join_path(QStringLiteral("out\\"), QStringLiteral("a.ico")),
              QStringLiteral("out\\/a.ico"));
#endif
}

}  // namespace
}  // namespace tessavo
