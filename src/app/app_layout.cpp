// The settings panel of the left pane.
#include "app/icon_converter_app.h"

#include <initializer_list>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/bindings.h"
#include "app/format_hints.h"
#include "app/guarded.h"
#include "engine/formats.h"

namespace tessavo {

namespace {
// Rows keep 2 pixels above and below, so two neighbouring rows stand 4 pixels apart.
constexpr int ROW_GAP = 2;

// Width of `chars` average characters in `widget`'s font, the way an entry or button is
// sized in characters.
int chars_wide(const QWidget* widget, int chars) {
    // Measured on the digit 0 in the widget's current font, so a later font change does not alter
    // a width fixed from it. With a digit 8 pixels wide, 6 characters give 48.
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars;
}

// Hands the group's inner layout back through rows, so the caller's next add_row or add_check
// lands in the newest group. The top and bottom margins are 8 + 2 = 10 pixels, since the rows' own
// gap of 2 also counts at the edges.
QGroupBox* add_group(QVBoxLayout* pane, const QString& title, QVBoxLayout*& rows) {
    auto* group = new QGroupBox(title);
    rows = new QVBoxLayout(group);
    rows->setContentsMargins(8, 8 + ROW_GAP, 8, 8 + ROW_GAP);
    rows->setSpacing(2 * ROW_GAP);
    pane->addWidget(group);
    pane->addSpacing(6);
    return group;
}

// The row has no margins or spacing of its own: callers put in each horizontal gap with
// addSpacing, and the gap between rows comes from add_group.
QHBoxLayout* add_row(QVBoxLayout* rows) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    rows->addLayout(row);
    return row;
}

// The stretch at the end takes the spare width, so the box stays at the left, moved in by indent
// pixels.
QCheckBox* add_check(QVBoxLayout* rows, const QString& text, const char* name, int indent = 0) {
    QHBoxLayout* row = add_row(rows);
    auto* check = new QCheckBox(text);
    check->setObjectName(QLatin1String(name));
    row->addSpacing(indent);
    row->addWidget(check);
    row->addStretch(1);
    return check;
}

// Returns the same pointer with its own type, so a widget can be made, named and stored in one
// expression.
template <class Widget>
Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A button that Enter presses when it has the focus, as Space does.
QPushButton* make_button(const QString& text, const char* name) {
    auto* made = named(new QPushButton(text), name);
    made->setAutoDefault(true);
    return made;
}

// The 16 pixels are room for the button's frame around the text: with 8 pixel digits, 6 characters
// give 48 + 16 = 64. The width is fixed, so a longer text does not widen the button.
QPushButton* chars_wide_button(const QString& text, const char* name, int chars) {
    auto* button = make_button(text, name);
    button->setFixedWidth(chars_wide(button, chars) + 16);
    return button;
}

// "label: [entry............] [button]"
QLineEdit* add_path_row(QVBoxLayout* rows, const QString& label, const char* entry_name,
                        QPushButton* button) {
    // The caller makes the button and keeps its pointer for connecting; the row only places it.
    // The entry alone has a stretch factor, so it takes all the width the label and button leave.
    QHBoxLayout* row = add_row(rows);
    auto* entry = named(new QLineEdit, entry_name);
    row->addWidget(new QLabel(label));
    row->addSpacing(4);
    row->addWidget(entry, 1);
    row->addSpacing(4);
    row->addWidget(button);
    return entry;
}

// A one-line label whose text may run past the pane: it is clipped there rather than
// widening the pane.
QLabel* clipped_label(const QString& text, const char* name) {
    // With Ignored the layout disregards the width the text asks for, both as a hint and as a
    // minimum.
    auto* label = named(new QLabel(text), name);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QLineEdit* size_entry(const char* name) {
    auto* entry = named(new QLineEdit, name);
    entry->setFixedWidth(chars_wide(entry, 7) + 10);
    return entry;
}
}  // namespace

// Builds the pane from top to bottom, with rows always pointing into the group added last, so
// moving a block also means moving its add_group call. _settings must exist already, and it must
// outlive the observers, which read it again on each change. Widgets are made without a parent and
// get one through the layouts. The members set here are the ones the job code shows, hides and
// relabels.
void IconConverterApp::_build_left(QWidget* parent) {
    SettingsRecord& s = *_settings;
    auto* pane = new QVBoxLayout(parent);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);
    QVBoxLayout* rows = nullptr;

    add_group(pane, QStringLiteral("文件"), rows)->setObjectName(QStringLiteral("file_group"));
    // _open_path relies on the click handler below staying quiet when it switches batch_mode on
    // for a dropped folder.
    QCheckBox* batch = add_check(rows, QStringLiteral("批量转换文件夹"), "batch_check");
    bind(batch, s.batch_mode);
    // Only the user's click runs the folder-mode reaction; a write by the program does not.
    connect(batch, &QCheckBox::clicked, this,
            [this] { run_guarded("_refresh_file_ui", [this] { _refresh_file_ui(); }); });
    QPushButton* browse = chars_wide_button(QStringLiteral("浏览"), "browse_button", 6);
    QLineEdit* source = add_path_row(rows, QStringLiteral("源文件/夹："), "src_entry", browse);
    bind(source, s.src_path);
    // Enter in the entry does the same as the preview button.
    connect(source, &QLineEdit::returnPressed, this,
            [this] { run_guarded("_load_image", [this] { _load_image(); }); });
    connect(browse, &QPushButton::clicked, this,
            [this] { run_guarded("_select_source", [this] { _select_source(); }); });
    QPushButton* choose_out = chars_wide_button(QStringLiteral("选择"), "outdir_button", 6);
    bind(add_path_row(rows, QStringLiteral("输出目录："), "out_entry", choose_out), s.out_dir);
    connect(choose_out, &QPushButton::clicked, this,
            [this] { run_guarded("_select_outdir", [this] { _select_outdir(); }); });
    QCheckBox* subdirs = add_check(rows, QStringLiteral("包含子文件夹"), "subdirs_check", 60);
    subdirs->setToolTip(
        QStringLiteral("批量转换时也转换子文件夹中的图片，输出目录中按原样建立子文件夹"));
    bind(subdirs, s.include_subdirs);
    QCheckBox* overwrite = add_check(rows, QStringLiteral("覆盖已存在文件"), "overwrite_check", 60);
    overwrite->setToolTip(QStringLiteral("关闭时，输出目录中已有同名文件的图片会被跳过"));
    bind(overwrite, s.overwrite);
    // Shown in folder mode with ICO, ICNS or CUR; keeps its room while hidden.
    QCheckBox* combine = add_check(rows, QStringLiteral("合并为一个图标"), "combine_check", 60);
    combine->setToolTip(QStringLiteral(
        "文件夹中的图片合成一个图标：每个尺寸取同样大小的图片原样使用，没有时取稍大的一张缩小"));
    bind(combine, s.combine_icon);
    // sizePolicy() returns a copy, so the changed policy has to be set back on the widget.
    QSizePolicy combine_room = combine->sizePolicy();
    combine_room.setRetainSizeWhenHidden(true);
    combine->setSizePolicy(combine_room);
    // The box is only hidden, and combine_icon keeps its value. That is why _do_convert tests
    // folder mode and the same three formats again before it combines: with PNG chosen, a tick
    // left from ICO has no effect. A format added here must be added there too. The lambda holds
    // the bare pointer, so the box must live as long as the observers.
    const auto show_combine = [this, combine] {
        const QString format = _settings->target_fmt.get();
        combine->setVisible(_settings->batch_mode.get() &&
                            (format == QLatin1String("ICO") || format == QLatin1String("ICNS") ||
                             format == QLatin1String("CUR")));
    };
    // Visibility depends on both settings, so both are observed; the direct call then sets it for
    // the values the record holds now.
    s.batch_mode.observe(show_combine);
    s.target_fmt.observe(show_combine);
    show_combine();

    add_group(pane, QStringLiteral("输出格式"), rows)
        ->setObjectName(QStringLiteral("format_group"));
    QHBoxLayout* format_row = add_row(rows);
    auto* combo = named(new QComboBox, "format_combo");
    // The names go in before bind, because a combo box without its items has nothing to select for
    // the current format.
    combo->addItems(output_format_names());
    // Together with the adjust policy this sizes the combo for 10 characters instead of its
    // longest entry, so the list of formats does not decide the pane's width.
    combo->setMinimumContentsLength(10);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    format_row->addWidget(new QLabel(QStringLiteral("目标格式：")));
    format_row->addSpacing(8);
    format_row->addWidget(combo);
    format_row->addSpacing(8);
    format_row->addStretch(1);
    bind(combo, s.target_fmt, [this] { _refresh_quality_ui(); });

    // Its colour comes from the palette, with the preview's (_apply_palette_colours).
    _format_hint = clipped_label(format_hint(s.target_fmt.get()), "format_hint");
    rows->addWidget(_format_hint);
    // The label was made with the hint for the current format; this keeps it in step from then on.
    s.target_fmt.observe(
        [this] { _format_hint->setText(format_hint(_settings->target_fmt.get())); });

    // A widget around the row, not a bare layout, because only a widget can be hidden and keep its
    // room.
    _quality_frame = named(new QWidget, "quality_frame");
    auto* quality_row = new QHBoxLayout(_quality_frame);
    quality_row->setContentsMargins(0, 0, 0, 0);
    quality_row->setSpacing(0);
    auto* slider = named(new QSlider(Qt::Horizontal), "quality_slider");
    // Set before bind: a new slider runs from 0 to 99 and would cut a quality of 100 down to 99.
    slider->setRange(10, 100);
    slider->setToolTip(
        QStringLiteral("JPG、WebP、AVIF 的压缩画质：越高越清晰，文件越大。其他格式不受影响"));
    _quality_value = named(new QLabel(QStringLiteral("92")), "quality_label");
    // Room for three digits, so the slider does not change length when the value goes from 99 to
    // 100. Right alignment keeps the last digit in place.
    _quality_value->setMinimumWidth(chars_wide(_quality_value, 3));
    _quality_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    quality_row->addWidget(new QLabel(QStringLiteral("画质：")));
    quality_row->addSpacing(6);
    quality_row->addWidget(slider, 1);
    quality_row->addSpacing(6);
    quality_row->addWidget(_quality_value);
    rows->addWidget(_quality_frame);
    // The row and the ICO group keep their room while hidden, so that nothing below them
    // moves when the format changes.
    QSizePolicy kept = _quality_frame->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    _quality_frame->setSizePolicy(kept);
    bind(slider, s.quality);
    s.quality.observe(
        [this] { _quality_value->setText(QString::number(_settings->quality.get())); });

    _ico_frame = add_group(pane, QStringLiteral("ICO / CUR 设置"), rows);
    _ico_frame->setObjectName(QStringLiteral("ico_group"));
    // Read afresh from this widget. Setting kept as it stands would give the group the quality
    // row's policy.
    kept = _ico_frame->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    _ico_frame->setSizePolicy(kept);
    QHBoxLayout* mode_row = add_row(rows);
    auto* multi = named(new QRadioButton(QStringLiteral("多尺寸 (16~256)")), "ico_multi_radio");
    auto* single = named(new QRadioButton(QStringLiteral("单尺寸 (自定义)")), "ico_single_radio");
    mode_row->addSpacing(4);
    mode_row->addWidget(multi);
    mode_row->addSpacing(8);
    mode_row->addWidget(single);
    mode_row->addStretch(1);
    multi->setToolTip(QStringLiteral(
        "一个文件中写入 16、24、32、48、64、96、128、256 中不大于缩放后图片的各个尺寸"));
    single->setToolTip(QStringLiteral("一个文件中只写入一个尺寸：缩放后的宽和高"));
    // Both buttons are bound to one setting, each with the value it stands for. They share the
    // group box as parent, so Qt lets only one be checked.
    bind(multi, s.ico_mode, ICO_MODE_MULTI);
    bind(single, s.ico_mode, ICO_MODE_SINGLE);

    add_group(pane, QStringLiteral("缩放"), rows)->setObjectName(QStringLiteral("scale_group"));
    QCheckBox* keep_ratio = add_check(rows, QStringLiteral("保持宽高比"), "keep_ratio_check");
    keep_ratio->setToolTip(
        QStringLiteral("勾选时图片等比缩放到宽×高之内，不变形；不勾选时拉伸为正好的宽×高"));
    bind(keep_ratio, s.keep_ratio);
    QHBoxLayout* size_row = add_row(rows);
    QLineEdit* width = size_entry("width_entry");
    QLineEdit* height = size_entry("height_entry");
    auto* reset = make_button(QStringLiteral("原图尺寸"), "reset_size_button");
    size_row->addWidget(new QLabel(QStringLiteral("宽：")));
    size_row->addSpacing(2);
    size_row->addWidget(width);
    size_row->addSpacing(2 + 6);
    size_row->addWidget(new QLabel(QStringLiteral("高：")));
    size_row->addSpacing(6);
    size_row->addWidget(height);
    size_row->addStretch(1);
    size_row->addWidget(reset);
    size_row->addSpacing(4);
    bind(width, s.resize_w);
    bind(height, s.resize_h);
    connect(reset, &QPushButton::clicked, this,
            [this] { run_guarded("_reset_size", [this] { _reset_size(); }); });

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(2, 10, 2, 10);
    buttons->setSpacing(4);
    _btn_preview = make_button(QStringLiteral("加载预览"), "preview_button");
    _btn_convert = make_button(QStringLiteral("开始转换"), "convert_button");
    // Equal stretch factors share the width evenly between the two buttons.
    buttons->addWidget(_btn_preview, 1);
    buttons->addWidget(_btn_convert, 1);
    pane->addLayout(buttons);
    // The bar and "取消" share the row below the buttons and keep its room while hidden:
    // a job starting moves nothing.
    _progress = named(new QProgressBar, "progress_bar");
    // Shows the count done over the total, such as 3/12, from the range and value PostingSink
    // posts. Until then _start_convert sets the range 0 to 0, which Qt shows as a busy bar.
    _progress->setFormat(QStringLiteral("%v/%m"));
    _btn_cancel = make_button(QStringLiteral("取消"), "cancel_button");
    auto* progress_row = new QHBoxLayout;
    progress_row->setContentsMargins(2, 0, 2, 0);  // lined up with the buttons above
    progress_row->setSpacing(4);
    progress_row->addWidget(_progress, 1);
    progress_row->addWidget(_btn_cancel);
    // The element type is spelled out because the two pointers have different types and none could
    // be deduced. Hiding each one explicitly keeps it hidden when the window is first shown;
    // _start_convert shows both and _finish_convert hides them again.
    for (QWidget* shown_in_jobs : std::initializer_list<QWidget*>{_progress, _btn_cancel}) {
        kept = shown_in_jobs->sizePolicy();
        kept.setRetainSizeWhenHidden(true);
        shown_in_jobs->setSizePolicy(kept);
        shown_in_jobs->hide();
    }
    pane->addLayout(progress_row);
    connect(_btn_preview, &QPushButton::clicked, this,
            [this] { run_guarded("_load_image", [this] { _load_image(); }); });
    // _start_convert throws again when the worker thread cannot be started, after putting the
    // buttons back, so the call has to stay inside run_guarded.
    connect(_btn_convert, &QPushButton::clicked, this,
            [this] { run_guarded("_start_convert", [this] { _start_convert(); }); });
    connect(_btn_cancel, &QPushButton::clicked, this,
            [this] { run_guarded("_cancel_convert", [this] { _cancel_convert(); }); });

    // Takes all the spare height, which holds the groups together at the top and the status line
    // at the bottom.
    pane->addStretch(1);
    pane->addSpacing(4);
    // The progress line names files of any length.
    _status = clipped_label(QStringLiteral("就绪"), "status_line");
    _status->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    _status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    pane->addWidget(_status);
}

}  // namespace tessavo
