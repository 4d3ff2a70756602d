#include "app/icon_converter_app.h"

#include <algorithm>

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QSplitter>
#include <QTranslator>

#include "app/guarded.h"
#include "engine/formats.h"
#include "preview/preview_images.h"
#include "preview/preview_loader.h"

namespace tessavo {

namespace {
// A pane that asks for a width of its own, whatever its contents ask for.
class RequestedWidthFrame : public QFrame {
public:
    explicit RequestedWidthFrame(int width) : width_(width) {}
    QSize sizeHint() const override { return {width_, QFrame::sizeHint().height()}; }

private:
    int width_;
};

}  // namespace

bool load_qt_translations() {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

IconConverterApp::IconConverterApp(QMainWindow* root_window, std::unique_ptr<Dialogs> dialogs)
    : root(root_window),
      _settings(std::make_shared<SettingsRecord>()),
      _dialogs(dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>(root_window)),
      _preview_images(std::make_unique<PreviewImages>()),
      _preview_loader(std::make_unique<PreviewLoader>()) {
    root->setWindowTitle(QStringLiteral("Tessavo v6自用版"));
    root->resize(1060, 720);
    root->setMinimumSize(800, 600);
    _apply_window_icon();
    _register_observers();
    _build_ui();
    _refresh_quality_ui();
}

IconConverterApp::~IconConverterApp() = default;

void IconConverterApp::_apply_window_icon() {
    // Failures stay silent: the window keeps whatever icon it gets.
    QIcon icon;
    const QString path = _create_pixel_icon();
    if (!path.isEmpty()) icon = QIcon(path);
    if (icon.availableSizes().isEmpty()) {
        QPixmap pixel(1, 1);
        pixel.fill(Qt::transparent);
        icon = QIcon(pixel);
    }
    QApplication::setWindowIcon(icon);
}

void IconConverterApp::_register_observers() {
    // A redraw that fails here (a size field that holds no number) is reported on the
    // error stream and does not fail the write that caused it, nor a load in progress.
    const auto redraw = [this] { run_guarded("_update_preview", [this] { _update_preview(); }); };
    _settings->resize_w.observe(redraw);
    _settings->resize_h.observe(redraw);
    _settings->keep_ratio.observe(redraw);
    // The processed canvas shows what the chosen encoder writes with these settings.
    _settings->target_fmt.observe(redraw);
    _settings->quality.observe(redraw);
    _settings->ico_mode.observe(redraw);
    // A file's load is out of date once folder mode is on, and the other way round.
    _settings->batch_mode.observe([this] { _preview_loader->cancel(); });
}

void IconConverterApp::_build_ui() {
    _build_menus();
    auto* central = new QWidget(root);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* panes = new QSplitter(Qt::Horizontal, central);
    panes->setObjectName(QStringLiteral("panes"));
    layout->addWidget(panes);

    auto* left = new RequestedWidthFrame(440);
    left->setObjectName(QStringLiteral("left_pane"));
    auto* right = new QFrame;
    right->setObjectName(QStringLiteral("right_pane"));
    panes->addWidget(left);
    panes->addWidget(right);
    // The left pane starts at its requested width and the right one takes the rest; when
    // the window is resized later, the change is shared 1 to 2.
    panes->setStretchFactor(0, 1);
    panes->setStretchFactor(1, 2);
    const int inner_width = root->width() - 2 * 6;
    panes->setSizes({440, std::max(0, inner_width - 440 - panes->handleWidth())});

    _build_left(left);
    _build_right(right);
    root->setCentralWidget(central);
    _build_drop_target();
}

void IconConverterApp::_refresh_quality_ui() {
    const OutputFormat* format = find_output_format(_settings->target_fmt.get());
    // Hiding keeps a widget's place in its layout, so a row or group shown again returns
    // to where it was built.
    _quality_frame->setVisible(format && format->quality_row);
    _ico_frame->setVisible(format && format->icon_settings);
}

void IconConverterApp::_reset_size() {
    if (origin_img.isNull()) return;
    _settings->resize_w.set(origin_img.width());
    _settings->resize_h.set(origin_img.height());
}

void IconConverterApp::_set_status(const QString& text) {
    _status->setText(text);
}

}  // namespace tessavo
