// The preview commands of the window, and what the preview panel asks of it: the settings
// it is drawn with, the size fields, the status line and the boxes.
#include "app/icon_converter_app.h"

#include <QLabel>
#include <QPalette>

#include "app/guarded.h"
#include "app/reasons_zh.h"
#include "jobs/output_paths.h"
#include "preview/preview_style.h"

namespace tessavo {

// The path is trimmed before the check, so a field holding only spaces gets the warning and the
// panel is not asked to load. Folder mode and the subfolder choice are read at the moment of the
// call.
void IconConverterApp::_load_image() {
    const QString src = _settings->src_path.get().trimmed();
    if (src.isEmpty()) {
        _dialogs->warning(QStringLiteral("提示"), QStringLiteral("请先选择源文件"));
        return;
    }
    _preview->load(src, _settings->batch_mode.get(), _settings->include_subdirs.get());
}

// The status is written last, so it stays even if clearing the panel or emptying the path sets
// another text.
void IconConverterApp::_clear_preview() {
    _preview->clear();
    _settings->src_path.set(QString());
    _set_status(QStringLiteral("已清空"));
}

void IconConverterApp::_update_preview() {
    run_guarded("_update_preview", [this] { _preview->settings_changed(); });
}

QString IconConverterApp::output_format() const {
    return _settings->target_fmt.get();
}

ConvertOptions IconConverterApp::convert_options() const {
    return _settings->convert_options();
}

std::pair<QString, QString> IconConverterApp::size_texts() const {
    return {_settings->resize_w.text(), _settings->resize_h.text()};
}

// Takes the pair in the order size_texts returns it, width first. Width is written before height,
// so a width observer that reads both during the first write still sees the old height.
void IconConverterApp::write_size_texts(const std::pair<QString, QString>& texts) {
    _settings->resize_w.set_text(texts.first);
    _settings->resize_h.set_text(texts.second);
}

void IconConverterApp::write_size(QSize size) {
    _settings->resize_w.set(size.width());
    _settings->resize_h.set(size.height());
}

QString IconConverterApp::status() const {
    return _status->text();
}

void IconConverterApp::set_status(const QString& text) {
    _set_status(text);
}

void IconConverterApp::load_failed(const Reason& reason) {
    _dialogs->error(QStringLiteral("加载失败"),
                    QStringLiteral("无法加载图片：") + chinese_reason(reason));
}

void IconConverterApp::folder_has_no_images() {
    _dialogs->information(QStringLiteral("提示"), QStringLiteral("文件夹中未找到图片"));
}

// Gives a folder only when folder mode and combining are both on and the format is ICO, ICNS or
// CUR; with PNG chosen the result is empty, whatever the two switches say.
QString IconConverterApp::combined_icon_folder() const {
    const QString format = _settings->target_fmt.get();
    if (!_settings->batch_mode.get() || !_settings->combine_icon.get() ||
        (format != QLatin1String("ICO") && format != QLatin1String("ICNS") &&
         format != QLatin1String("CUR")))
        return {};
    // Where _start_convert writes it.
    const QString out = _settings->out_dir.get().trimmed();
    // A chosen output folder wins. One made of spaces trims to empty and falls back to the default
    // derived from the source path.
    return out.isEmpty() ? default_output_folder(_settings->src_path.get().trimmed(), true) : out;
}

// Changes a copy of the label's own palette, so its roles other than WindowText stay as they were.
void IconConverterApp::colours_changed(const QPalette& palette) {
    QPalette hint = _format_hint->palette();
    hint.setColor(QPalette::WindowText, preview_style::caption_colour(palette));
    _format_hint->setPalette(hint);
}

}  // namespace tessavo
