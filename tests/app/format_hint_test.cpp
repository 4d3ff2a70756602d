// The grey line under the format drop-down.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "app/format_hints.h"
#include "app/window_fixture.h"
#include "engine/formats.h"
#include "preview/preview_style.h"

namespace tessavo::test {
namespace {

class FormatHint : public WindowTest, public ::testing::WithParamInterface<OutputFormat> {};

TEST_P(FormatHint, GreyLineUnderTheDropDownFollowsTheChoice) {
    choose_format(GetParam().qname());
    auto* hint = find<QLabel>("format_hint");
    EXPECT_EQ(hint->text(), QString::fromUtf8(GetParam().hint));
    EXPECT_FALSE(hint->text().isEmpty());
    EXPECT_TRUE(hint->isVisibleTo(&root));
    // The palette's text, dimmed as the preview's captions are.
    EXPECT_EQ(hint->palette().color(QPalette::WindowText),
              preview_style::caption_colour(root.palette()));
    EXPECT_EQ(hint->parentWidget(), find<QWidget>("format_group"));
}

INSTANTIATE_TEST_SUITE_P(AllFormats, FormatHint, ::testing::ValuesIn(OUTPUT_FORMATS),
                         [](const auto& row) { return std::string(row.param.name); });

using FormatHintText = WindowTest;

// One hint in full, so a text mangled on its way from the table to the label shows.
TEST_F(FormatHintText, JpgSaysTransparencyBecomesWhite) {
    choose_format(QStringLiteral("JPG"));
    EXPECT_EQ(find<QLabel>("format_hint")->text(),
              QStringLiteral("不支持透明，透明部分会变成白色"));
}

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
