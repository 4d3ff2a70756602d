// The grey line under the format drop-down.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "app/format_hints.h"
#include "app/window_fixture.h"
#include "engine/formats.h"

namespace tessavo::test {
namespace {

struct HintRow {
    const char* format;
    const char* hint;
};

class FormatHint : public WindowTest, public ::testing::WithParamInterface<HintRow> {};

TEST_P(FormatHint, GreyLineUnderTheDropDownFollowsTheChoice) {
    choose_format(QLatin1String(GetParam().format));
    auto* hint = find<QLabel>("format_hint");
    EXPECT_EQ(hint->text(), QString::fromUtf8(GetParam().hint));
    EXPECT_TRUE(hint->isVisibleTo(&root));
    EXPECT_EQ(hint->palette().color(QPalette::WindowText), QColor(0x88, 0x88, 0x88));
    EXPECT_EQ(hint->parentWidget(), find<QWidget>("format_group"));
}

INSTANTIATE_TEST_SUITE_P(
    AllFormats, FormatHint,
    ::testing::Values(HintRow{"ICO", "多尺寸时为方形图标，非方形图片四周补透明"},
                      HintRow{"ICNS", "方形图标，非方形图片四周补透明"},
                      HintRow{"CUR", "热点在图片中心；多尺寸时非方形图片会被拉伸"},
                      HintRow{"PNG", "无损压缩，保留透明；画质设置不起作用"},
                      HintRow{"JPG", "不支持透明，透明部分会变成白色"},
                      HintRow{"BMP", "不支持透明，透明部分会变成白色"},
                      HintRow{"WebP", "保留透明；画质 100 为无损，越低文件越小"},
                      HintRow{"TIFF", "LZW 无损压缩，保留透明；画质设置不起作用"},
                      HintRow{"GIF", "最多 256 色，只有一种透明色，半透明边缘会变硬"},
                      HintRow{"SVG", "每个像素一个矩形，文件很大，只适合小图"},
                      HintRow{"XBM", "只有黑白两色，透明部分会变成白色"},
                      HintRow{"XPM", "最多 256 色，只有一种透明色，半透明边缘会变硬"},
                      HintRow{"AVIF", "保留透明；画质越低文件越小，画质 100 也不是无损"}),
    [](const auto& info) { return std::string(info.param.format); });

TEST(FormatHints, EveryOutputFormatHasOne) {
    for (const QString& format : output_format_names())
        EXPECT_FALSE(format_hint(format).isEmpty()) << qPrintable(format);
    EXPECT_TRUE(format_hint(QStringLiteral("webp")).isEmpty());
}

using FormatHintPlace = WindowTest;

TEST_F(FormatHintPlace, ShowsAtStartBetweenTheDropDownAndTheQualityRow) {
    EXPECT_EQ(find<QLabel>("format_hint")->text(), format_hint(QStringLiteral("ICO")));
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    choose_format(QStringLiteral("JPG"));
    QApplication::processEvents();
    auto* combo = find<QComboBox>("format_combo");
    auto* hint = find<QLabel>("format_hint");
    // Under the drop-down; the quality row still ends the group.
    EXPECT_GE(hint->y(), combo->geometry().bottom());
    EXPECT_GE(app->_quality_frame->y(), hint->geometry().bottom());
}

}  // namespace
}  // namespace tessavo::test
