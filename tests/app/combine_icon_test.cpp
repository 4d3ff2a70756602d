// The window's "合并为一个图标": in folder mode with an icon format, the folder's images
// become one icon, each entry from the picture of its size.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "app/window_fixture.h"
#include "preview/canvas.h"
#include "preview/combined_preview.h"
#include "preview/output_preview.h"
#include "preview/preview_panel.h"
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

// The preview of a folder combined: the icon Convert writes, each entry in the colour of the
// picture it comes from (24 resampled from 32), and its caption; unchecked, the folder's
// first picture converted alone.
TEST_F(CombineIcon, ThePreviewShowsTheIconConvertWrites) {
    const QColor red(200, 10, 10), green(10, 160, 10), blue(10, 10, 200);
    sandbox.write(QStringLiteral("app/a16.png"), qt_encode(solid_image(16, 16, red), "PNG"));
    sandbox.write(QStringLiteral("app/b32.png"), qt_encode(solid_image(32, 32, green), "PNG"));
    sandbox.write(QStringLiteral("app/c48.png"), qt_encode(solid_image(48, 48, blue), "PNG"));
    root.show();  // the canvases at their size, with room for the row
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    settings().batch_mode.set(true);
    choose_format(QStringLiteral("ICO"));
    settings().src_path.set(sandbox.file(QStringLiteral("app")));
    app->_btn_preview->click();
    ASSERT_TRUE(wait_for_preview());
    ASSERT_NE(app->preview().output(), nullptr);
    EXPECT_EQ(app->preview().output()->written, QSize(16, 16));  // a16.png alone

    check()->click();
    ASSERT_TRUE(wait_for_preview());
    const OutputPreview* shown = app->preview().output();
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->written, QSize(48, 48));
    std::vector<QImage> entries{shown->picture};
    entries.insert(entries.end(), shown->smaller_entries.begin(), shown->smaller_entries.end());
    const std::vector<std::pair<int, QColor>> expected{
        {48, blue}, {32, green}, {24, green}, {16, red}};
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].size(), QSize(expected[i].first, expected[i].first));
        EXPECT_EQ(entries[i].pixelColor(entries[i].width() / 2, entries[i].height() / 2),
                  expected[i].second)
            << expected[i].first;
    }
    // Every entry of the row is on the canvas, below the picture.
    int drawn = 0;
    for (const Canvas::Item& item : app->preview().output_canvas->items()) drawn += item.is_image();
    EXPECT_EQ(drawn, 4);

    // Convert writes the same pictures, as icotool reads them.
    app->_btn_convert->click();
    ASSERT_TRUE(wait_for_job());
    const QString ico = sandbox.file(QStringLiteral("app/app.ico"));
    const QString extracted = sandbox.file(QStringLiteral("extracted"));
    QDir().mkpath(extracted);
    QProcess icotool;
    icotool.start(QStringLiteral("icotool"),
                  {QStringLiteral("-x"), QStringLiteral("-o"), extracted, ico});
    ASSERT_TRUE(icotool.waitForFinished(30000) && icotool.exitCode() == 0)
        << "icotool (icoutils) failed: " << icotool.readAllStandardError().toStdString();
    for (size_t i = 0; i < entries.size(); ++i) {
        const int side = expected[i].first;
        const QString path =
            QDir(extracted).filePath(QStringLiteral("app_%1_%2x%2x32.png").arg(4 - i).arg(side));
        const QImage written(path);
        ASSERT_FALSE(written.isNull()) << path.toStdString();
        EXPECT_EQ(written.convertToFormat(QImage::Format_ARGB32),
                  entries[i].convertToFormat(QImage::Format_ARGB32))
            << side;
    }
    QStringList captions;
    for (const Canvas::Item& item : app->preview().output_canvas->items())
        if (!item.is_image()) captions << item.text;
    ASSERT_FALSE(captions.isEmpty());
    EXPECT_EQ(captions.front(),
              QStringLiteral("48 × 48 · %1").arg(byte_size_text(read_file(ico).size())));

    // The sizes changed: made again from the pictures kept, not decoded again.
    const int decodes = app->preview().combined().decodes();
    settings().resize_w.set(40);
    ASSERT_TRUE(wait_for_preview());
    ASSERT_NE(app->preview().output(), nullptr);
    EXPECT_EQ(app->preview().output()->written, QSize(48, 48));
    EXPECT_EQ(app->preview().combined().decodes(), decodes);

    check()->click();
    ASSERT_TRUE(wait_for_preview());
    ASSERT_NE(app->preview().output(), nullptr);
    EXPECT_NE(app->preview().output()->written, QSize(48, 48));
}

}  // namespace
}  // namespace tessavo::test
