// The settings panel of the left pane.
#include "app/icon_converter_app.h"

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
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars;
}

QGroupBox* add_group(QVBoxLayout* pane, const QString& title, QVBoxLayout*& rows) {
    auto* group = new QGroupBox(title);
    rows = new QVBoxLayout(group);
    rows->setContentsMargins(8, 8 + ROW_GAP, 8, 8 + ROW_GAP);
    rows->setSpacing(2 * ROW_GAP);
    pane->addWidget(group);
    pane->addSpacing(6);
    return group;
}

QHBoxLayout* add_row(QVBoxLayout* rows) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    rows->addLayout(row);
    return row;
}

QCheckBox* add_check(QVBoxLayout* rows, const QString& text, const char* name, int indent = 0) {
    QHBoxLayout* row = add_row(rows);
    auto* check = new QCheckBox(text);
    check->setObjectName(QLatin1String(name));
    row->addSpacing(indent);
    row->addWidget(check);
    row->addStretch(1);
    return check;
}

template <class Widget>
Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QPushButton* chars_wide_button(const QString& text, const char* name, int chars) {
    auto* button = named(new QPushButton(text), name);
    button->setFixedWidth(chars_wide(button, chars) + 16);
    return button;
}

// "label: [entry............] [button]"
QLineEdit* add_path_row(QVBoxLayout* rows, const QString& label, const char* entry_name,
                        QPushButton* button) {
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

void IconConverterApp::_build_left(QWidget* parent) {
    SettingsRecord& s = *_settings;
    auto* pane = new QVBoxLayout(parent);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);
    QVBoxLayout* rows = nullptr;

    add_group(pane, QStringLiteral("文件"), rows)->setObjectName(QStringLiteral("file_group"));
    QCheckBox* batch = add_check(rows, QStringLiteral("批量转换文件夹"), "batch_check");
    bind(batch, s.batch_mode);
    // Only the user's click runs the folder-mode reaction; a write by the program does not.
    connect(batch, &QCheckBox::clicked, this,
            [this] { run_guarded("_refresh_file_ui", [this] { _refresh_file_ui(); }); });
    QPushButton* browse = chars_wide_button(QStringLiteral("浏览"), "browse_button", 6);
    bind(add_path_row(rows, QStringLiteral("源文件/夹："), "src_entry", browse), s.src_path);
    connect(browse, &QPushButton::clicked, this,
            [this] { run_guarded("_select_source", [this] { _select_source(); }); });
    QPushButton* choose_out = chars_wide_button(QStringLiteral("选择"), "outdir_button", 6);
    bind(add_path_row(rows, QStringLiteral("输出目录："), "out_entry", choose_out), s.out_dir);
    connect(choose_out, &QPushButton::clicked, this,
            [this] { run_guarded("_select_outdir", [this] { _select_outdir(); }); });
    bind(add_check(rows, QStringLiteral("包含子文件夹"), "subdirs_check", 60), s.include_subdirs);
    bind(add_check(rows, QStringLiteral("覆盖已存在文件"), "overwrite_check", 60), s.overwrite);

    add_group(pane, QStringLiteral("输出格式"), rows)
        ->setObjectName(QStringLiteral("format_group"));
    QHBoxLayout* format_row = add_row(rows);
    auto* combo = named(new QComboBox, "format_combo");
    combo->addItems(output_format_names());
    combo->setMinimumContentsLength(10);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    format_row->addWidget(new QLabel(QStringLiteral("目标格式：")));
    format_row->addSpacing(8);
    format_row->addWidget(combo);
    format_row->addSpacing(8);
    format_row->addStretch(1);
    bind(combo, s.target_fmt, [this] { _refresh_quality_ui(); });

    _format_hint = clipped_label(format_hint(s.target_fmt.get()), "format_hint");
    QPalette grey = _format_hint->palette();
    grey.setColor(QPalette::WindowText, QColor(0x88, 0x88, 0x88));
    _format_hint->setPalette(grey);
    rows->addWidget(_format_hint);
    s.target_fmt.observe(
        [this] { _format_hint->setText(format_hint(_settings->target_fmt.get())); });

    _quality_frame = named(new QWidget, "quality_frame");
    auto* quality_row = new QHBoxLayout(_quality_frame);
    quality_row->setContentsMargins(0, 0, 0, 0);
    quality_row->setSpacing(0);
    auto* slider = named(new QSlider(Qt::Horizontal), "quality_slider");
    slider->setRange(10, 100);
    _qlabel = named(new QLabel(QStringLiteral("92")), "quality_label");
    _qlabel->setMinimumWidth(chars_wide(_qlabel, 3));
    _qlabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    quality_row->addWidget(new QLabel(QStringLiteral("画质：")));
    quality_row->addSpacing(6);
    quality_row->addWidget(slider, 1);
    quality_row->addSpacing(6);
    quality_row->addWidget(_qlabel);
    rows->addWidget(_quality_frame);
    bind(slider, s.quality);
    s.quality.observe([this] { _qlabel->setText(QString::number(_settings->quality.get())); });

    _ico_frame = add_group(pane, QStringLiteral("ICO / CUR 设置"), rows);
    _ico_frame->setObjectName(QStringLiteral("ico_group"));
    QHBoxLayout* mode_row = add_row(rows);
    auto* multi = named(new QRadioButton(QStringLiteral("多尺寸 (16~256)")), "ico_multi_radio");
    auto* single = named(new QRadioButton(QStringLiteral("单尺寸 (自定义)")), "ico_single_radio");
    mode_row->addSpacing(4);
    mode_row->addWidget(multi);
    mode_row->addSpacing(8);
    mode_row->addWidget(single);
    mode_row->addStretch(1);
    bind(multi, s.ico_mode, ICO_MODE_MULTI);
    bind(single, s.ico_mode, ICO_MODE_SINGLE);

    add_group(pane, QStringLiteral("缩放"), rows)->setObjectName(QStringLiteral("scale_group"));
    bind(add_check(rows, QStringLiteral("保持宽高比"), "keep_ratio_check"), s.keep_ratio);
    QHBoxLayout* size_row = add_row(rows);
    QLineEdit* width = size_entry("width_entry");
    QLineEdit* height = size_entry("height_entry");
    auto* reset = named(new QPushButton(QStringLiteral("原图尺寸")), "reset_size_button");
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
    _btn_preview = named(new QPushButton(QStringLiteral("加载预览")), "preview_button");
    _btn_convert = named(new QPushButton(QStringLiteral("开始转换")), "convert_button");
    buttons->addWidget(_btn_preview, 1);
    buttons->addWidget(_btn_convert, 1);
    _btn_cancel = named(new QPushButton(QStringLiteral("取消")), "cancel_button");
    _btn_cancel->hide();
    buttons->addWidget(_btn_cancel);
    pane->addLayout(buttons);
    _progress = named(new QProgressBar, "progress_bar");
    _progress->setFormat(QStringLiteral("%v/%m"));
    _progress->hide();
    auto* progress_row = new QHBoxLayout;
    progress_row->setContentsMargins(2, 0, 2, 0);  // lined up with the buttons above
    progress_row->addWidget(_progress);
    pane->addLayout(progress_row);
    connect(_btn_preview, &QPushButton::clicked, this,
            [this] { run_guarded("_load_image", [this] { _load_image(); }); });
    connect(_btn_convert, &QPushButton::clicked, this,
            [this] { run_guarded("_start_convert", [this] { _start_convert(); }); });
    connect(_btn_cancel, &QPushButton::clicked, this,
            [this] { run_guarded("_cancel_convert", [this] { _cancel_convert(); }); });

    pane->addStretch(1);
    pane->addSpacing(4);
    // The progress line names files of any length.
    _status = clipped_label(QStringLiteral("就绪"), "status_line");
    _status->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    _status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    pane->addWidget(_status);
}

}  // namespace tessavo
