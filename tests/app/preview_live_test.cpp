// The preview under a user's hands: typing while a source loads, what shows meanwhile, a
// high-density screen, canvases that follow the window, captions that describe the
// written picture, and a dark palette.
#include <cmath>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QSemaphore>

#include "app/preview_fixture.h"
#include "engine/resize.h"
#include "preview/output_preview.h"
#include "preview/preview_loader.h"

namespace tessavo::test {
namespace {

// Holds every load after its quick first picture, before its full decode, until released.
struct LoadGate {
    QSemaphore reached;
    QSemaphore resume;
};

class LivePreview : public Preview {
protected:
    explicit LivePreview(QScreen* screen = nullptr) : Preview(screen) {}
    ~LivePreview() override { gate->resume.release(1000); }

    void hold_loads() {
        app->preview().loader().before_full_decode_for_tests = [gate = gate] {
            gate->reached.release();
            gate->resume.acquire();
        };
    }

    // Clicks "加载预览" for `path` and returns once the load is held.
    void start_held_load(const QString& path) {
        hold_loads();
        settings().src_path.set(path);
        app->_btn_preview->click();
        ASSERT_TRUE(QTest::qWaitFor([this] { return gate->reached.tryAcquire(); }, 30000));
        QTest::qWait(20);  // the quick picture, posted before the hold, is handled
    }

    QString large_jpeg() {
        return sandbox.write(QStringLiteral("photo.jpg"),
                             qt_encode(gradient_image(1600, 1200, 255), "JPEG"));
    }

    std::shared_ptr<LoadGate> gate = std::make_shared<LoadGate>();
};

// Typing during a load: the canvases never go back to the source being replaced, and the
// load's end keeps the typed size.
TEST_F(LivePreview, SizeTypedDuringALoadStays) {
    show_window();
    choose_format(QStringLiteral("PNG"));
    load(image_file(QStringLiteral("small.png"), gradient_image(20, 10)));
    struct Case {
        QString path;
        QString caption;  // the source canvas's, once the source's size is known
    };
    const Case cases[] = {
        // A quick picture: the fields take the size with it, before the user types.
        {large_jpeg(), QStringLiteral("1600×1200")},
        // None: "加载中…" until the full decode.
        {image_file(QStringLiteral("wide.png"), gradient_image(1000, 500)),
         QStringLiteral("加载中…")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        start_held_load(c.path);
        EXPECT_EQ(texts(app->preview().source_canvas), QStringList{c.caption});
        erase_width();
        type_width(QStringLiteral("80"));
        EXPECT_EQ(texts(app->preview().source_canvas), QStringList{c.caption});
        gate->resume.release();
        ASSERT_TRUE(wait_for_preview());
        EXPECT_EQ(find<QLineEdit>("width_entry")->text(), QStringLiteral("80"));
        const QSize source = app->preview().source_image().size();
        const QSize written = fit_within(source, {80, settings().resize_h.get()});
        EXPECT_EQ(written.width(), 80);
        ASSERT_FALSE(texts(app->preview().output_canvas).isEmpty());
        EXPECT_TRUE(texts(app->preview().output_canvas)[0].startsWith(
            preview_style::processed_size_text(written) + " · "))
            << qPrintable(texts(app->preview().output_canvas)[0]);
        EXPECT_EQ(texts(app->preview().source_canvas),
                  QStringList{preview_style::source_size_text(source)});
    }
    // The large JPEG's size came with its quick picture, before any typing.
    EXPECT_EQ(settings().resize_h.text(), QStringLiteral("1200"));
}

// From the click until the first picture both canvases say the source is loading; then the
// processed side shows a stand-in made of the quick picture.
TEST_F(LivePreview, LoadingShowsABusyHintThenTheQuickPicture) {
    show_window();
    choose_format(QStringLiteral("PNG"));
    hold_loads();
    settings().src_path.set(large_jpeg());
    app->_btn_preview->click();
    EXPECT_EQ(texts(app->preview().source_canvas), QStringList{QStringLiteral("加载中…")});
    EXPECT_EQ(texts(app->preview().output_canvas), QStringList{QStringLiteral("加载中…")});
    EXPECT_EQ(app->_status->text(), QStringLiteral("加载中…"));

    ASSERT_TRUE(QTest::qWaitFor([this] { return gate->reached.tryAcquire(); }, 30000));
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return picture(app->preview().output_canvas) != nullptr; }, 5000));
    EXPECT_EQ(texts(app->preview().output_canvas), QStringList{QStringLiteral("1600 × 1200")});
    EXPECT_EQ(app->preview().summary_label->text(),
              QStringLiteral("原图 1600×1200 → 输出 1600 × 1200"));
    EXPECT_EQ(app->_status->text(), QStringLiteral("加载中…"));
    gate->resume.release();
    ASSERT_TRUE(wait_for_preview());
    EXPECT_EQ(app->_status->text(), QStringLiteral("已加载: photo.jpg  1600x1200"));
}

QScreen* high_density_screen() {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == QLatin1String("hidpi")) return screen;
    return nullptr;
}

class HighDensity : public LivePreview {
protected:
    HighDensity() : LivePreview(high_density_screen()) {}
};

// Two screen pixels per pixel: every picture is made at the screen's pixels, one for one,
// and the first window fits the screen.
TEST_F(HighDensity, PicturesUseEveryScreenPixel) {
    if (!high_density_screen()) GTEST_SKIP() << "no high-density test screen";
    const QRect available = high_density_screen()->availableGeometry();
    EXPECT_LE(root.width(), available.width());
    EXPECT_LE(root.height(), available.height());
    show_window();
    ASSERT_EQ(app->preview().output_canvas->pixel_ratio(), 2.0);
    load(image_file(QStringLiteral("logo.png"), gradient_image(640, 480, 200)));
    ASSERT_TRUE(settings().target_fmt.get() == QStringLiteral("ICO"));
    for (const Canvas* canvas : {app->preview().source_canvas, app->preview().output_canvas}) {
        SCOPED_TRACE(canvas->objectName().toStdString());
        int images = 0;
        for (const Canvas::Item& item : canvas->items()) {
            if (!item.is_image()) continue;
            ++images;
            EXPECT_EQ(item.image.devicePixelRatio(), 2.0);
            EXPECT_EQ(QSizeF(item.image.size()), item.image_area().size() * 2);
        }
        EXPECT_GE(images, 1);
    }
    // The source fills its box at the screen's pixels; the icon's 16 px entry is 16 of them.
    EXPECT_EQ(
        picture(app->preview().source_canvas)->image.size(),
        fit_within({640, 480}, preview_style::canvas_layout(app->preview().source_canvas).box_px));
    EXPECT_EQ(app->preview().output_canvas->items().back().image_area().size(), QSizeF(8, 8));
}

// Resizing the window draws both canvases again: the whole picture, centred.
TEST_F(LivePreview, CanvasesFollowTheWindow) {
    show_window();
    choose_format(QStringLiteral("PNG"));
    load(image_file(QStringLiteral("photo.png"), gradient_image(640, 480)));
    for (const QSize size : {QSize(800, 600), QSize(1900, 1000)}) {
        SCOPED_TRACE(size.width());
        root.resize(size);
        QTest::qWait(50);
        for (const Canvas* canvas : {app->preview().source_canvas, app->preview().output_canvas}) {
            const preview_style::CanvasLayout layout = preview_style::canvas_layout(canvas);
            const Canvas::Item* shown = picture(canvas);
            ASSERT_NE(shown, nullptr);
            EXPECT_TRUE(layout.area.contains(shown->image_area()));
            EXPECT_EQ(shown->image_rect().size(), fit_within({640, 480}, layout.box_px));
            EXPECT_EQ(shown->centre, layout.centre());
        }
    }
}

// At the window's first size an icon's row shows every smaller entry, the largest ones
// included, wrapping onto a second row; nothing overlaps and all stays on the canvas.
TEST_F(LivePreview, IconRowShowsEveryEntryThatFits) {
    show_window();
    load(image_file(QStringLiteral("logo.png"), gradient_image(512, 512, 255)));
    ASSERT_EQ(settings().target_fmt.get(), QStringLiteral("ICO"));
    std::vector<QRect> rects;
    QList<int> sides;
    for (const Canvas::Item& item : app->preview().output_canvas->items()) {
        if (!item.is_image()) continue;
        rects.push_back(item.image_rect());
        sides << item.image_rect().width();
    }
    EXPECT_EQ(sides, (QList<int>{256, 128, 96, 64, 48, 32, 24, 16}));
    const QRect inside(QPoint(0, 0), app->preview().output_canvas->size());
    for (size_t i = 0; i < rects.size(); ++i) {
        EXPECT_TRUE(inside.contains(rects[i])) << sides[int(i)];
        for (size_t j = i + 1; j < rects.size(); ++j)
            EXPECT_FALSE(rects[i].intersects(rects[j])) << sides[int(i)] << " " << sides[int(j)];
    }
}

// A tall picture stays below its size text.
TEST_F(LivePreview, TallPictureStaysBelowItsCaption) {
    show_window();
    choose_format(QStringLiteral("PNG"));
    load(image_file(QStringLiteral("tall.png"), gradient_image(60, 2000)));
    for (const Canvas* canvas : {app->preview().source_canvas, app->preview().output_canvas}) {
        const Canvas::Item* shown = picture(canvas);
        ASSERT_NE(shown, nullptr);
        for (const Canvas::Item& item : canvas->items()) {
            if (item.is_image()) continue;
            QRectF text = QFontMetrics(item.font).boundingRect(item.text);
            text.moveCenter(item.centre);
            EXPECT_LT(text.bottom(), shown->image_area().top()) << qPrintable(item.text);
        }
    }
}

// The caption and the summary give the size of the picture the file holds.
TEST_F(LivePreview, CaptionDescribesTheWrittenPicture) {
    show_window();
    struct Case {
        const char* format;
        QSize source;
        QString written;
    };
    const Case cases[] = {
        {"ICO", {640, 400}, QStringLiteral("256 × 256")},     // its largest entry
        {"SVG", {1500, 1000}, QStringLiteral("1024 × 682")},  // the writer's longest side
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        choose_format(QLatin1String(c.format));
        load(image_file(QStringLiteral("%1.png").arg(QLatin1String(c.format)),
                        gradient_image(c.source.width(), c.source.height())));
        ASSERT_FALSE(texts(app->preview().output_canvas).isEmpty());
        EXPECT_TRUE(
            texts(app->preview().output_canvas)[0].startsWith(c.written + QStringLiteral(" · ")))
            << qPrintable(texts(app->preview().output_canvas)[0]);
        EXPECT_EQ(app->preview().summary_label->text(),
                  QStringLiteral("原图 %1 → 输出 %2")
                      .arg(preview_style::source_size_text(c.source), c.written));
    }
}

// A dark palette darkens the canvases and keeps every text readable.
TEST_F(LivePreview, DarkPaletteColoursTheCanvases) {
    const QPalette before = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    QApplication::setPalette(dark);
    show_window();
    choose_format(QStringLiteral("PNG"));
    load(image_file(QStringLiteral("photo.png"), gradient_image(40, 30)));
    QTest::qWait(20);

    const QImage shot = app->preview().output_canvas->grab().toImage();
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(0x30, 0x30, 0x30));
    // A contrast ratio of 3 or more against the background, as the sizes of these texts ask.
    const auto luminance = [](const QColor& colour) {
        const auto linear = [](double c) {
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
               0.0722 * linear(colour.blueF());
    };
    const auto readable = [&](const QColor& text) {
        return (luminance(text) + 0.05) / (luminance(QColor(0x30, 0x30, 0x30)) + 0.05) >= 3;
    };
    for (const Canvas* canvas : {app->preview().source_canvas, app->preview().output_canvas}) {
        for (const Canvas::Item& item : canvas->items()) {
            if (!item.is_image()) {
                EXPECT_TRUE(readable(item.color)) << qPrintable(item.text);
            }
        }
    }
    for (const char* name : {"size_summary", "caption_orig", "caption_processed", "format_hint"})
        EXPECT_TRUE(readable(find<QLabel>(name)->palette().color(QPalette::WindowText))) << name;
}

}  // namespace
}  // namespace tessavo::test
