// The main window right after start, the format-dependent rows, the quality label, the
// bindings between controls and settings, and the reset-size command.
#include <mutex>

#include <gtest/gtest.h>

#include <limits>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>

#include "app/preview_fixture.h"
#include "app/settings.h"
#include "app/window_fixture.h"
#include "engine/errors.h"
#include "engine/formats.h"

namespace tessavo::test {
namespace {

using MainWindow = WindowTest;

// The defaults are checked twice, first on the controls and then through the settings snapshot, so
// a control that starts out of step with its setting fails here. Changing a default means changing
// both halves.
TEST_F(MainWindow, StartsWithTheDefaults) {
    // The version is the project's: 6.x.y.
    EXPECT_EQ(root.windowTitle(), QStringLiteral("Tessavo v6自用版"));
    EXPECT_EQ(root.size(), QSize(1060, 720));
    EXPECT_EQ(root.minimumSize(), QSize(800, 600));
    EXPECT_FALSE(QApplication::windowIcon().isNull());

    auto* combo = find<QComboBox>("format_combo");
    EXPECT_EQ(combo->currentText(), QStringLiteral("ICO"));
    EXPECT_FALSE(combo->isEditable());
    // Compared as a whole list, so the order of the entries counts as well as their names.
    QStringList offered;
    for (int i = 0; i < combo->count(); ++i) offered << combo->itemText(i);
    EXPECT_EQ(offered, output_format_names());

    // The test does not show the window itself. isVisibleTo(&root) asks whether a row would appear
    // once root is shown, where isVisible() would be false for every child of a window still
    // hidden.
    EXPECT_FALSE(app->_quality_frame->isVisibleTo(&root));
    EXPECT_TRUE(app->_ico_frame->isVisibleTo(&root));
    EXPECT_EQ(app->_ico_frame->title(), QStringLiteral("ICO / CUR 设置"));
    EXPECT_TRUE(find<QRadioButton>("ico_multi_radio")->isChecked());
    EXPECT_FALSE(find<QRadioButton>("ico_single_radio")->isChecked());
    EXPECT_EQ(app->_quality_value->text(), QStringLiteral("92"));
    EXPECT_EQ(find<QSlider>("quality_slider")->value(), 92);
    EXPECT_EQ(find<QLineEdit>("width_entry")->text(), QStringLiteral("256"));
    EXPECT_EQ(find<QLineEdit>("height_entry")->text(), QStringLiteral("256"));
    EXPECT_TRUE(find<QCheckBox>("keep_ratio_check")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("overwrite_check")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("batch_check")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("subdirs_check")->isChecked());
    EXPECT_TRUE(find<QLineEdit>("src_entry")->text().isEmpty());
    EXPECT_TRUE(find<QLineEdit>("out_entry")->text().isEmpty());
    EXPECT_EQ(app->_status->text(), QStringLiteral("就绪"));
    EXPECT_EQ(app->_btn_convert->text(), QStringLiteral("开始转换"));
    EXPECT_TRUE(app->_btn_convert->isEnabled());
    EXPECT_EQ(app->_btn_preview->text(), QStringLiteral("加载预览"));
    EXPECT_FALSE(app->converting);
    EXPECT_TRUE(app->preview().source_image().isNull());

    // snapshot() does not throw on an unreadable number but leaves a message in convert_error, so
    // that is checked before the numbers it would concern.
    const JobSettings defaults = settings().snapshot();
    EXPECT_TRUE(defaults.convert_error.isEmpty());
    EXPECT_EQ(defaults.convert.quality, 92);
    EXPECT_EQ(defaults.convert.resize_w, 256);
    EXPECT_EQ(defaults.convert.resize_h, 256);
    EXPECT_TRUE(defaults.convert.keep_ratio);
    EXPECT_EQ(defaults.convert.ico_mode, IcoMode::Multi);
    EXPECT_FALSE(defaults.batch_mode);
    EXPECT_FALSE(defaults.include_subdirs);
    EXPECT_TRUE(defaults.overwrite);
    EXPECT_EQ(settings().target_fmt.get(), QStringLiteral("ICO"));
}

// findChildren searches all levels and returns hidden widgets too, in the order of the object tree
// rather than by position on screen. The group titles must match exactly, so a new or nested group
// box breaks the list; the labels need only be among those found, which leaves room for the
// status, hint and value labels.
TEST_F(MainWindow, ShowsEveryGroupInOrder) {
    QStringList titles;
    for (QGroupBox* group : root.findChildren<QGroupBox*>()) titles << group->title();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("文件"), QStringLiteral("输出格式"),
                                   QStringLiteral("ICO / CUR 设置"), QStringLiteral("缩放")}));
    QStringList labels;
    for (QLabel* label : root.findChildren<QLabel*>()) labels << label->text();
    for (const char* text : {"源文件/夹：", "输出目录：", "目标格式：", "画质：", "宽：", "高："})
        EXPECT_TRUE(labels.contains(QString::fromUtf8(text))) << text;
    EXPECT_EQ(find<QPushButton>("browse_button")->text(), QStringLiteral("浏览"));
    EXPECT_EQ(find<QPushButton>("outdir_button")->text(), QStringLiteral("选择"));
    EXPECT_EQ(find<QPushButton>("reset_size_button")->text(), QStringLiteral("原图尺寸"));
    EXPECT_EQ(find<QCheckBox>("subdirs_check")->text(), QStringLiteral("包含子文件夹"));
    EXPECT_EQ(find<QCheckBox>("overwrite_check")->text(), QStringLiteral("覆盖已存在文件"));
    EXPECT_EQ(find<QCheckBox>("batch_check")->text(), QStringLiteral("批量转换文件夹"));
    EXPECT_EQ(find<QCheckBox>("keep_ratio_check")->text(), QStringLiteral("保持宽高比"));
}

// Each row of the format table runs as its own test with a fresh window. As the window starts on
// ICO, the ICO row also covers choosing the format that is already selected.
class FormatVisibility : public WindowTest, public ::testing::WithParamInterface<OutputFormat> {};

// Which formats show what is pinned in the formats test; here the window follows its row.
TEST_P(FormatVisibility, FollowsTheChosenFormat) {
    const OutputFormat& row = GetParam();
    choose_format(row.qname());
    EXPECT_EQ(settings().target_fmt.get(), row.qname());
    EXPECT_EQ(app->_quality_frame->isVisibleTo(&root), row.quality_row);
    EXPECT_EQ(app->_ico_frame->isVisibleTo(&root), row.icon_settings);
}

// A format added to OUTPUT_FORMATS gets its test without a change here. The name becomes part of
// the test's name, so it must be unique and made of ASCII letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(AllFormats, FormatVisibility, ::testing::ValuesIn(OUTPUT_FORMATS),
                         [](const auto& row) { return std::string(row.param.name); });

// Switches formats back and forth, then measures where the rows ended up. A row that was appended
// at the end when shown again, instead of returning to its slot, would fail the position checks.
TEST_F(MainWindow, RowsShownAgainReturnToTheirPlaces) {
    // Positions mean something only after the layout has run, hence the exposed window here and
    // the processEvents() after each choice, which delivers the layout requests Qt has posted.
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    auto* format_group = find<QGroupBox>("format_group");
    auto* scale_group = find<QGroupBox>("scale_group");
    auto* combo = find<QComboBox>("format_combo");
    for (const char* format : {"PNG", "BMP", "ICO", "PNG", "ICO"}) {
        choose_format(QLatin1String(format));
        QApplication::processEvents();
    }
    choose_format(QStringLiteral("PNG"));
    QApplication::processEvents();
    // The quality row stands at the end of its group, below the drop-down.
    EXPECT_EQ(app->_quality_frame->parentWidget(), format_group);
    // y() counts from the top of the parent widget. A drop-down at y 30 that is 25 high has its
    // last pixel row at 54, so the quality row must start at 55 or lower.
    EXPECT_GT(app->_quality_frame->y(), combo->y() + combo->height() - 1);

    choose_format(QStringLiteral("ICO"));
    QApplication::processEvents();
    // Stops the test if the frame is hidden, since a hidden widget can keep an old geometry and
    // the comparisons below would prove nothing.
    ASSERT_TRUE(app->_ico_frame->isVisible());
    // The frame has to lie wholly between the two groups: it starts below the last pixel row of
    // the format group and ends above the first one of the scale group.
    EXPECT_GT(app->_ico_frame->y(), format_group->geometry().bottom());
    EXPECT_LT(app->_ico_frame->geometry().bottom(), scale_group->y());
}

// Enter presses the button that has the focus; in the source field it loads the preview.
TEST_F(MainWindow, EnterPressesTheFocusedButtonAndLoadsFromTheSourceField) {
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    app->_btn_preview->setFocus();
    QTest::keyClick(app->_btn_preview, Qt::Key_Return);
    // With the source field empty the message comes within the key press itself, so there is
    // nothing to wait for. The size is asserted first because the next line indexes the list.
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("请先选择源文件"));

    auto* source = find<QLineEdit>("src_entry");
    source->setFocus();
    QTest::keyClicks(source, QStringLiteral("/no/such/picture.png"));
    // Qt::Key_Enter is the keypad's key and Qt::Key_Return, used above, the main one.
    QTest::keyClick(source, Qt::Key_Enter);
    // A typed path is loaded asynchronously, so the event loop has to run until the failure
    // arrives. The recorder still holds the first box, which makes this one the second.
    ASSERT_TRUE(QTest::qWaitFor([this] { return dialogs->boxes.size() == 2; }, 30000));
    EXPECT_EQ(dialogs->boxes[1].title, QStringLiteral("加载失败"));
}

// Controls whose effect is not plain from their label explain it on hovering.
TEST_F(MainWindow, ControlsWithHiddenEffectsHaveTooltips) {
    for (const char* name : {"keep_ratio_check", "ico_multi_radio", "ico_single_radio",
                             "quality_slider", "subdirs_check", "overwrite_check"}) {
        auto* control = find<QWidget>(name);
        ASSERT_NE(control, nullptr);
        EXPECT_FALSE(control->toolTip().isEmpty()) << name;
    }
}

// Follows the quality from the slider to the label and the setting, then the other way, from a
// written text to the label, the slider and the snapshot.
TEST_F(MainWindow, QualityLabelShowsWholeNumbers) {
    choose_format(QStringLiteral("JPG"));
    auto* slider = find<QSlider>("quality_slider");
    slider->setValue(57);
    EXPECT_EQ(app->_quality_value->text(), QStringLiteral("57"));
    EXPECT_EQ(settings().quality.get(), 57);
    slider->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(app->_quality_value->text(), QStringLiteral("100"));

    // A fractional write, as a dragged scale makes, reads and shows as a whole number.
    settings().quality.set_text(QStringLiteral("73.86"));
    // The fraction is cut off, not rounded: 73.86 gives 73, where rounding would give 74.
    EXPECT_EQ(app->_quality_value->text(), QStringLiteral("73"));
    EXPECT_EQ(slider->value(), 73);
    EXPECT_EQ(settings().snapshot().convert.quality, 73);
}

struct Parse {
    const char* text;
    int value;  // ignored when `fails`
    bool fails;
};

class WholeNumberParsing : public ::testing::TestWithParam<Parse> {};

TEST_P(WholeNumberParsing, ReadsTheTypedText) {
    const Parse row = GetParam();
    // A mutex cannot be copied, so the value works with this very one. It is declared first and
    // therefore outlives the value.
    std::mutex lock;
    WholeNumberValue value(lock, "resize_w", 256);
    value.set_text(QString::fromUtf8(row.text));
    EXPECT_EQ(value.text(), QString::fromUtf8(row.text));  // kept as typed
    if (row.fails) {
        try {
            // Reaching the next line means the text was accepted. Only Error is caught; an
            // exception of another type is left to GoogleTest, which reports it as a failure.
            value.get();
            ADD_FAILURE() << "read \"" << row.text << "\" as a number";
        } catch (const Error& e) {
            // The message must carry the name given to the constructor, which tells the user's
            // width from the height.
            EXPECT_TRUE(e.message().contains(QStringLiteral("resize_w"))) << e.what();
        }
    } else {
        EXPECT_EQ(value.get(), row.value);
    }
}

// Fractions are cut towards zero, so 3.9 gives 3 and -3.9 gives -3, but only after the exponent is
// applied: 2.5E1 is 25. Spaces around a number are ignored, those inside refuse it. A typed "inf"
// is refused while -1e999, which overflows a double, is clamped, so the parser has to tell the two
// apart.
INSTANTIATE_TEST_SUITE_P(
    Table, WholeNumberParsing,
    ::testing::Values(Parse{"256", 256, false}, Parse{" 42 ", 42, false}, Parse{"+7", 7, false},
                      Parse{"-12", -12, false}, Parse{"007", 7, false}, Parse{"3.9", 3, false},
                      Parse{"-3.9", -3, false}, Parse{".5", 0, false}, Parse{"7.", 7, false},
                      Parse{"1e2", 100, false}, Parse{"2.5E1", 25, false}, Parse{"", 0, true},
                      Parse{"  ", 0, true}, Parse{"abc", 0, true}, Parse{"12px", 0, true},
                      Parse{"1,5", 0, true}, Parse{"1 2", 0, true}, Parse{"0x10", 0, true},
                      Parse{"nan", 0, true}, Parse{"inf", 0, true}, Parse{"-", 0, true},
                      Parse{"٣", 0, true}, Parse{"1e", 0, true}, Parse{"--1", 0, true},
                      // Any length is a number; past an int it reads as the largest (or
                      // smallest) one, a size that an image with keep-ratio fits at its own.
                      Parse{"2147483647", std::numeric_limits<int>::max(), false},
                      Parse{"99999999999", std::numeric_limits<int>::max(), false},
                      Parse{"0000000000000000000000012", 12, false},
                      Parse{"123456789012345678901234567890", std::numeric_limits<int>::max(),
                            false},
                      Parse{"-99999999999", std::numeric_limits<int>::min(), false},
                      Parse{"1e10", std::numeric_limits<int>::max(), false},
                      Parse{"-1e999", std::numeric_limits<int>::min(), false}));

// One bad size is met in two ways: convert_options() throws, while snapshot() returns normally and
// carries the message. "12x" must not be read as 12 by stopping at the first letter.
TEST_F(MainWindow, UnreadableSizeSurfacesInEveryRead) {
    settings().resize_h.set_text(QStringLiteral("12x"));
    EXPECT_THROW(settings().convert_options(), Error);
    const JobSettings snapshot = settings().snapshot();
    EXPECT_TRUE(snapshot.convert_error.english().contains(QStringLiteral("resize_h")))
        << qPrintable(snapshot.convert_error.english());
    EXPECT_TRUE(snapshot.overwrite);  // the flags are still read
}

// Notification happens per write, not per change, and must not echo: a setting updates its control
// without the control writing back, and a user's action on the control makes exactly one write.
TEST_F(MainWindow, EveryWriteNotifiesOnceAndReachesItsControl) {
    int keep_ratio_writes = 0;
    settings().keep_ratio.observe([&] { ++keep_ratio_writes; });
    settings().keep_ratio.set(true);
    settings().keep_ratio.set(true);  // the same value notifies too
    EXPECT_EQ(keep_ratio_writes, 2);
    settings().keep_ratio.set(false);
    EXPECT_EQ(keep_ratio_writes, 3);  // showing it on the check button writes nothing back
    EXPECT_FALSE(find<QCheckBox>("keep_ratio_check")->isChecked());
    find<QCheckBox>("keep_ratio_check")->click();
    EXPECT_EQ(keep_ratio_writes, 4);
    EXPECT_TRUE(settings().keep_ratio.get());

    // Each keystroke in a size entry is one write of the typed text.
    QStringList seen;
    settings().resize_w.observe([&] { seen << settings().resize_w.text(); });
    auto* width = find<QLineEdit>("width_entry");
    // clear() is no keystroke: QLineEdit emits textChanged for it but not textEdited. The expected
    // list has no empty text, so the setting keeps its old value until the "6" is typed.
    width->clear();
    QTest::keyClicks(width, QStringLiteral("64"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("6"), QStringLiteral("64")}));

    settings().src_path.set(QStringLiteral("/pics/a.png"));
    EXPECT_EQ(find<QLineEdit>("src_entry")->text(), QStringLiteral("/pics/a.png"));
    settings().ico_mode.set(ICO_MODE_SINGLE);
    EXPECT_TRUE(find<QRadioButton>("ico_single_radio")->isChecked());
    EXPECT_FALSE(find<QRadioButton>("ico_multi_radio")->isChecked());
    find<QRadioButton>("ico_multi_radio")->click();
    EXPECT_EQ(settings().ico_mode.get(), ICO_MODE_MULTI);
}

TEST_F(MainWindow, FailingObserverIsReportedAndTheWindowCarriesOn) {
    // The exception is thrown in the middle of a key event, and Qt does not support exceptions
    // passing through its event handling. It has to be caught on the way and reported on stderr.
    settings().resize_w.observe([] { throw Error(QStringLiteral("redraw failed on purpose")); });
    ::testing::internal::CaptureStderr();
    QTest::keyClicks(find<QLineEdit>("width_entry"), QStringLiteral("x"));
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(stderr_text.find("redraw failed on purpose"), std::string::npos) << stderr_text;
    // The write stands although an observer failed: the typed x is added to the default 256 in
    // both the setting and the entry.
    EXPECT_EQ(settings().resize_w.text(), QStringLiteral("256x"));
    EXPECT_EQ(find<QLineEdit>("width_entry")->text(), QStringLiteral("256x"));
}

TEST_F(MainWindow, ResetSizeWithoutImageChangesNothing) {
    int writes = 0;
    settings().resize_w.observe([&] { ++writes; });
    settings().resize_h.observe([&] { ++writes; });
    // Moves the width off its default, so a reset that fell back to 256 would show in the text
    // too. This write notifies as well, which is why the counter is zeroed after it.
    settings().resize_w.set(100);
    writes = 0;
    find<QPushButton>("reset_size_button")->click();
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(settings().resize_w.text(), QStringLiteral("100"));
    EXPECT_EQ(settings().resize_h.text(), QStringLiteral("256"));
}

using LoadedWindow = Preview;

TEST_F(LoadedWindow, ResetSizeWritesWidthThenHeight) {
    // Only the picture's size matters; its pixels are never set.
    load(image_file(QStringLiteral("a.png"), QImage(640, 480, QImage::Format_ARGB32)));
    settings().resize_w.set(100);
    settings().resize_h.set(100);
    QStringList writes;
    // The observers are added after the two writes of 100, so the list holds just what the button
    // causes. Each entry reads the text at the moment of its notification, which pins the order
    // and rules out an extra write, even with the aspect ratio kept by default.
    settings().resize_w.observe(
        [&] { writes << QStringLiteral("w=") + settings().resize_w.text(); });
    settings().resize_h.observe(
        [&] { writes << QStringLiteral("h=") + settings().resize_h.text(); });
    find<QPushButton>("reset_size_button")->click();
    EXPECT_EQ(writes, (QStringList{QStringLiteral("w=640"), QStringLiteral("h=480")}));
    EXPECT_EQ(find<QLineEdit>("width_entry")->text(), QStringLiteral("640"));
    EXPECT_EQ(find<QLineEdit>("height_entry")->text(), QStringLiteral("480"));
}

}  // namespace
}  // namespace tessavo::test
