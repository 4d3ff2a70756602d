// The window icon file in a folder that other users can write to.
#include <functional>

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include "app/pixel_icon.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo::test {
namespace {

// The tests plant files under this name in advance, so it has to equal the name pixel_icon_in()
// uses; the first test checks that.
const QString NAME = QStringLiteral("_iconconv_pixel.ico");

TEST(PixelIcon, CreatesOneTransparentPixelIco) {
    Sandbox sandbox;
    const QString path = pixel_icon_in(sandbox.path());
    ASSERT_EQ(path, sandbox.file(NAME));

    const QByteArray bytes = read_file(path);
    ASSERT_GE(bytes.size(), 6);
    // ICONDIR: reserved 0, type 1 (icon), one entry; little-endian.
    EXPECT_EQ(bytes.left(6), QByteArray("\x00\x00\x01\x00\x01\x00", 6));
    QImageReader reader(path, "ico");
    EXPECT_EQ(reader.imageCount(), 1);
    const QImage pixel = reader.read();
    // A failed read gives a null image of size 0 x 0 and stops here, before pixel(0, 0) is read.
    ASSERT_EQ(pixel.size(), QSize(1, 1)) << qPrintable(reader.errorString());
    EXPECT_EQ(qAlpha(pixel.pixel(0, 0)), 0);

    // A second start finds it and leaves it as it is.
    EXPECT_EQ(pixel_icon_in(sandbox.path()), path);
    EXPECT_EQ(read_file(path), bytes);
}

// The content plays no part in the decision, so a file that is no icon is neither repaired nor
// refused.
TEST(PixelIcon, ReusesOwnFileWhateverItHolds) {
    Sandbox sandbox;
    const QString path = sandbox.write(NAME, "not an icon at all");
    EXPECT_EQ(pixel_icon_in(sandbox.path()), path);
    EXPECT_EQ(read_file(path), QByteArray("not an icon at all"));
}

TEST(PixelIcon, RefusesWhatItCannotTrust) {
    Sandbox sandbox;
    const QString victim = sandbox.write(QStringLiteral("victim.txt"), "precious");
    struct Case {
        const char* what;
        std::function<void(const QString& path)> plant;
    };
    const Case cases[] = {
        {"link to a file", [&](const QString& p) { QFile::link(victim, p); }},
        {"dangling link", [&](const QString& p) { QFile::link(sandbox.file("nowhere.ico"), p); }},
        {"folder", [&](const QString& p) { QDir().mkpath(p); }},
    };
    for (const Case& c : cases) {
        // A fresh folder per case keeps the planted entries apart, as all three use the same name.
        // The link targets lie in the outer sandbox.
        Sandbox folder;
        const QString path = folder.file(NAME);
        c.plant(path);
        EXPECT_TRUE(pixel_icon_in(folder.path()).isEmpty()) << c.what;
    }
    // Writing through the first link would change victim.txt, and creating a file through the
    // dangling one would make nowhere.ico, so both are checked after the loop.
    EXPECT_EQ(read_file(victim), QByteArray("precious"));
    EXPECT_FALSE(QFileInfo::exists(sandbox.file(QStringLiteral("nowhere.ico"))));
}

TEST(PixelIcon, RefusesAnotherUsersFile) {
    // Giving a file away with chown takes root, so an ordinary run skips this test.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a file owned by someone else";
    Sandbox sandbox;
    const QString path = sandbox.write(NAME, "planted");
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    EXPECT_TRUE(pixel_icon_in(sandbox.path()).isEmpty());
    // Refused also means untouched: the planted bytes stay.
    EXPECT_EQ(read_file(path), QByteArray("planted"));
}

TEST(PixelIcon, MissingFolderGivesNoPath) {
    Sandbox sandbox;
    EXPECT_TRUE(pixel_icon_in(sandbox.file(QStringLiteral("no/such"))).isEmpty());
}

}  // namespace
}  // namespace tessavo::test
