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
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTranslator>

#include "app/guarded.h"
#include "engine/formats.h"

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
      _dialogs(dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>(root_window)) {
    root->setWindowTitle(QStringLiteral("Tessavo v%1自用版").arg(TESSAVO_VERSION_MAJOR));
    // Within the screen: at a large scale factor 1060 x 720 may be more than it holds.
    QSize size(1060, 720);
    QSize minimum(800, 600);
    if (const QScreen* screen = root->screen()) {
        const QSize available = screen->availableGeometry().size();
        size = size.boundedTo(available);
        minimum = minimum.boundedTo(available);
    }
    root->resize(size);
    root->setMinimumSize(minimum);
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
    const auto redraw = [this] { _update_preview(); };
    const auto edited = [this] { _preview->size_edited(); };
    _settings->resize_w.observe(edited);
    _settings->resize_h.observe(edited);
    _settings->resize_w.observe(redraw);
    _settings->resize_h.observe(redraw);
    _settings->keep_ratio.observe(redraw);
    // The processed canvas shows what the chosen encoder writes with these settings.
    _settings->target_fmt.observe(redraw);
    _settings->quality.observe(redraw);
    _settings->ico_mode.observe(redraw);
    _settings->combine_icon.observe(redraw);
    // A file's load is out of date once folder mode is on, and the other way round.
    _settings->batch_mode.observe([this] { _preview->cancel_load(); });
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
    // On a small screen (or a large scale factor) the window may be lower than the settings:
    // they scroll rather than being squeezed together.
    auto* left_scroll = new QScrollArea;
    left_scroll->setObjectName(QStringLiteral("left_scroll"));
    left_scroll->setFrameShape(QFrame::NoFrame);
    left_scroll->setWidgetResizable(true);
    auto* right = new QFrame;
    right->setObjectName(QStringLiteral("right_pane"));
    panes->addWidget(left_scroll);
    panes->addWidget(right);
    // The left pane starts at its requested width and the right one takes the rest; when
    // the window is resized later, the change is shared 1 to 2.
    panes->setStretchFactor(0, 1);
    panes->setStretchFactor(1, 2);
    const int inner_width = root->width() - 2 * 6;
    panes->setSizes({440, std::max(0, inner_width - 440 - panes->handleWidth())});

    _build_left(left);
    left_scroll->setWidget(left);
    _preview = std::make_unique<PreviewPanel>(static_cast<PreviewHost&>(*this), right);
    root->setCentralWidget(central);
    _build_drop_target();
}

void IconConverterApp::_refresh_quality_ui() {
    const OutputFormat* format = find_output_format(_settings->target_fmt.get());
    // Both keep their room while hidden (_build_left): nothing else moves.
    _quality_frame->setVisible(format && format->quality_row);
    _ico_frame->setVisible(format && format->icon_settings);
}

void IconConverterApp::_reset_size() {
    // While a source loads, the one it replaces is no longer the original.
    const QSize size = _preview->source_size();
    if (size.isEmpty()) return;
    _settings->resize_w.set(size.width());
    _settings->resize_h.set(size.height());
}

void IconConverterApp::_set_status(const QString& text) {
    _status->setText(text);
}

}  // namespace tessavo
