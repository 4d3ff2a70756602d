// The window's "合并为一个图标": in folder mode with an icon format, the folder's images
// become one icon, each entry from the picture of its size.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileInfo>

#include "app/window_fixture.h"
#include "support/fixtures.h"
#include "support/icon_bytes.h"
#include "support/sandbox.h"

namespace tessavo::test {
namespace {

class CombineIcon : public WindowTest {
protected:
    QCheckBox* check() { return find<QCheckBox>("combine_check"); }
    Sandbox sandbox;
};

TEST_F(CombineIcon, IsOfferedInFolderModeWithIconFormatsOnly) {
    choose_format(QStringLiteral("ICO"));
    EXPECT_TRUE(check()->isHidden());  // a single file
    settings().batch_mode.set(true);
    EXPECT_FALSE(check()->isHidden());
    EXPECT_EQ(check()->text(), QStringLiteral("合并为一个图标"));
    for (const char* format : {"ICNS", "CUR"}) {
        choose_format(QString::fromLatin1(format));
        EXPECT_FALSE(check()->isHidden()) << format;
    }
    choose_format(QStringLiteral("PNG"));
    EXPECT_TRUE(check()->isHidden());
}

TEST_F(CombineIcon, TheFolderBecomesOneIconNamedAfterIt) {
    const QImage small = solid_image(16, 16, QColor(200, 10, 10));
    const QImage large = solid_image(32, 32, QColor(10, 10, 200));
    sandbox.write(QStringLiteral("app/a16.png"), qt_encode(small, "PNG"));
    sandbox.write(QStringLiteral("app/b32.png"), qt_encode(large, "PNG"));
    settings().batch_mode.set(true);
    settings().combine_icon.set(true);
    const QString folder = sandbox.file(QStringLiteral("app"));
    settings().src_path.set(folder);
    choose_format(QStringLiteral("ICO"));
    app->_btn_convert->click();
    ASSERT_TRUE(wait_for_job());

    // Written into the folder, the window's default, and not one file per image.
    EXPECT_FALSE(QFileInfo::exists(sandbox.file(QStringLiteral("app/a16.ico"))));
    const QByteArray bytes = read_file(sandbox.file(QStringLiteral("app/app.ico")));
    IconDir dir;
    ASSERT_NO_THROW(dir = parse_icon_dir(bytes));
    ASSERT_EQ(dir.entries.size(), 3u);  // 16, 24 and 32
    // The 16 entry is the 16 picture itself (a BMP entry: its first pixel, B G R A).
    EXPECT_EQ(dir.entries[0].block.mid(40, 4), QByteArray("\x0a\x0a\xc8\xff", 4));
    EXPECT_EQ(dir.entries[2].block.mid(40, 4), QByteArray("\xc8\x0a\x0a\xff", 4));
    ASSERT_FALSE(dialogs->boxes.empty());
    EXPECT_TRUE(dialogs->boxes.back().text.contains(QStringLiteral("成功 1 个")))
        << dialogs->boxes.back().text.toStdString();

    // Run again: the icon in the folder is not read back as a source.
    app->_btn_convert->click();
    ASSERT_TRUE(wait_for_job());
    EXPECT_EQ(parse_icon_dir(read_file(sandbox.file(QStringLiteral("app/app.ico")))).entries.size(),
              3u);
    EXPECT_TRUE(dialogs->boxes.back().text.contains(QStringLiteral("成功 1 个")));
}

}  // namespace
}  // namespace tessavo::test
