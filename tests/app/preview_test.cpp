// The preview panel: the placeholder, loading a source, the two pictures with their sizes,
// redrawing on every write of the target size, failures, clearing, and the shortcuts a
// large source takes without changing what is shown.
#include <gtest/gtest.h>

#include <atomic>

#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTimer>

#include "app/preview_fixture.h"
#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/process_image.h"
#include "engine/resize.h"
#include "engine/save_image.h"
#include "engine/writers/writers.h"
#include "jobs/convert_file.h"
#include "preview/canvas.h"
#include "preview/output_preview.h"
#include "preview/preview_images.h"
#include "preview/preview_loader.h"
#include "preview/preview_style.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo::test {
namespace {

TEST_F(Preview, BuildsThePaneAndShowsThePlaceholderBeforeLayout) {
    EXPECT_EQ(app->preview().title_label->text(), QStringLiteral("预览"));
    EXPECT_EQ(app->preview().title_label->font().pointSize(), 11);
    EXPECT_TRUE(app->preview().title_label->font().bold());
    EXPECT_TRUE(app->preview().summary_label->text().isEmpty());
    EXPECT_EQ(app->preview().summary_label->font().pointSize(), 9);
    EXPECT_EQ(app->preview().summary_label->palette().color(QPalette::WindowText),
              preview_style::summary_colour(root.palette()));
    // Before layout a canvas reads smaller than the floors: 200 x 100 for the hint.
    expect_placeholder(app->preview().source_canvas, {100, 50});
    expect_placeholder(app->preview().output_canvas, {100, 50});
    EXPECT_TRUE(app->preview().source_picture().isNull());
    EXPECT_TRUE(app->preview().output_picture().isNull());

    show_window();
    QStringList captions;
    for (QLabel* label :
         root.findChild<QWidget*>(QStringLiteral("right_pane"))->findChildren<QLabel*>())
        captions << label->text();
    EXPECT_TRUE(captions.contains(QStringLiteral("原图")));
    EXPECT_TRUE(captions.contains(QStringLiteral("处理后")));
    // Two columns of equal share side by side, filling the pane below the header.
    const QRect left = app->preview().source_canvas->geometry();
    const QRect right = app->preview().output_canvas->geometry();
    EXPECT_LE(std::abs(left.width() - right.width()), 1);
    EXPECT_GT(right.x(), left.x() + left.width());
    EXPECT_GT(left.height(), 400);
}

TEST_F(Preview, LoadingSetsTheSizeAndDrawsBothPictures) {
    // Not laid out: each canvas is taken as 100 x 100; the picture goes below its size text.
    const QString path = image_file(QStringLiteral("photo.png"), gradient_image(640, 480));
    std::vector<QString> writes;
    settings().resize_w.observe(
        [&] { writes.push_back(QStringLiteral("w") + settings().resize_w.text()); });
    settings().resize_h.observe(
        [&] { writes.push_back(QStringLiteral("h") + settings().resize_h.text()); });
    choose_format(QStringLiteral("PNG"));  // a single picture: an icon adds its entries
    load(path);

    EXPECT_TRUE(dialogs->boxes.empty());
    EXPECT_EQ(writes, (std::vector<QString>{QStringLiteral("w640"), QStringLiteral("h480")}));
    EXPECT_EQ(find<QLineEdit>("width_entry")->text(), QStringLiteral("640"));
    EXPECT_EQ(find<QLineEdit>("height_entry")->text(), QStringLiteral("480"));
    EXPECT_EQ(app->preview().summary_label->text(),
              QStringLiteral("原图 640×480 → 输出 640 × 480"));
    EXPECT_EQ(app->_status->text(), QStringLiteral("已加载: photo.png  640x480"));
    EXPECT_EQ(app->preview().source_image().size(), QSize(640, 480));

    for (const Canvas* canvas : {app->preview().source_canvas, app->preview().output_canvas}) {
        const Canvas::Item* shown = picture(canvas);
        ASSERT_NE(shown, nullptr);
        const QRectF area = preview_style::canvas_layout(canvas).area;
        EXPECT_EQ(shown->image_rect().size(), fit_within({640, 480}, area.size().toSize()));
        EXPECT_TRUE(area.contains(shown->image_rect()));
        EXPECT_EQ(shown->centre.x(), 50);
        ASSERT_EQ(canvas->items().size(), 2u);
        const Canvas::Item& size_text = canvas->items()[1];
        EXPECT_EQ(size_text.centre, QPoint(50, 20));
        EXPECT_LT(size_text.centre.y() + QFontMetrics(size_text.font).height() / 2, area.top());
        EXPECT_EQ(size_text.font.pointSize(), 10);
        EXPECT_TRUE(size_text.font.bold());
        EXPECT_EQ(size_text.color, root.palette().color(QPalette::WindowText));
    }
    EXPECT_EQ(texts(app->preview().source_canvas), QStringList{QStringLiteral("640×480")});
    ASSERT_EQ(texts(app->preview().output_canvas).size(), 1);
    EXPECT_TRUE(texts(app->preview().output_canvas)[0].startsWith(QStringLiteral("640 × 480 · ")));
    // The window holds what the canvases show; the source is shrunk with the resampler.
    EXPECT_EQ(app->preview().source_picture().cacheKey(),
              picture(app->preview().source_canvas)->image.cacheKey());
    EXPECT_EQ(app->preview().output_picture().cacheKey(),
              picture(app->preview().output_canvas)->image.cacheKey());
    EXPECT_LE(max_channel_difference(
                  app->preview().source_picture().toImage(),
                  resize_lanczos(app->preview().source_image(),
                                 picture(app->preview().source_canvas)->image_rect().size())),
              1);
}

TEST_F(Preview, SmallIconIsDrawnAtItsOwnSize) {
    show_window();
    load(image_file(QStringLiteral("tiny.ico"), gradient_image(16, 16, 40), "ICO"));
    ASSERT_TRUE(dialogs->boxes.empty());
    const QImage icon = app->preview().source_image();
    ASSERT_EQ(icon.size(), QSize(16, 16));
    for (const Canvas* canvas : {app->preview().source_canvas, app->preview().output_canvas}) {
        const Canvas::Item* shown = picture(canvas);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->centre, preview_style::canvas_layout(canvas).centre());
        EXPECT_EQ(shown->image_rect().size(), QSize(16, 16));
        EXPECT_EQ(max_channel_difference(shown->image.toImage(), icon), 0);
    }
}

TEST_F(Preview, VectorSourceShowsWhatItIsDrawnAtForTheOutput) {
    show_window();
    // Left half red: drawn at 64 px, the edge stays one sharp step.
    load(sandbox.write(QStringLiteral("half.svg"),
                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
                       "<rect width=\"4\" height=\"8\" fill=\"#ff0000\"/></svg>"));
    ASSERT_TRUE(dialogs->boxes.empty());
    EXPECT_EQ(find<QLineEdit>("width_entry")->text(), QStringLiteral("8"));
    EXPECT_EQ(app->_status->text(), QStringLiteral("已加载: half.svg  8x8"));

    choose_format(QStringLiteral("PNG"));
    settings().resize_w.set(64);
    settings().resize_h.set(64);
    ASSERT_TRUE(wait_for_preview());
    EXPECT_EQ(app->preview().summary_label->text(), QStringLiteral("原图 8×8 → 输出 64 × 64"));
    EXPECT_EQ(texts(app->preview().source_canvas), QStringList{QStringLiteral("8×8")});
    EXPECT_EQ(picture(app->preview().source_canvas)->image_rect().size(), QSize(8, 8));
    EXPECT_TRUE(
        texts(app->preview().output_canvas).front().startsWith(QStringLiteral("64 × 64 · ")));
    const Canvas::Item* shown = picture(app->preview().output_canvas);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->image_rect().size(), QSize(64, 64));
    QImage expected(64, 64, QImage::Format_ARGB32);
    expected.fill(Qt::transparent);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 32; ++x) expected.setPixel(x, y, qRgb(255, 0, 0));
    EXPECT_EQ(max_channel_difference(shown->image.toImage(), expected), 0);
}

TEST_F(Preview, EveryKeystrokeRedraws) {
    show_window();
    load(image_file(QStringLiteral("photo.png"), gradient_image(640, 480)));
    settings().keep_ratio.set(false);
    erase_width();
    QStringList summaries;
    for (const QString& key : {QStringLiteral("6"), QStringLiteral("4")}) {
        type_width(key);
        summaries << app->preview().summary_label->text();
        // Shown at its own size, the processed picture is exactly what a conversion writes.
        const ConvertOptions options = settings().convert_options();
        EXPECT_EQ(max_channel_difference(app->preview().output_picture().toImage(),
                                         process_image(app->preview().source_image(), options)),
                  0);
    }
    EXPECT_EQ(summaries, (QStringList{QStringLiteral("原图 640×480 → 输出 6 × 480"),
                                      QStringLiteral("原图 640×480 → 输出 64 × 480")}));
    EXPECT_EQ(texts(app->preview().output_canvas), QStringList{QStringLiteral("64 × 480")});
    EXPECT_EQ(picture(app->preview().output_canvas)->image_rect().size(), QSize(64, 480));

    // Keep-ratio is a write too: back on, 64 x 480 fits 640 x 480 into 64 x 48.
    find<QCheckBox>("keep_ratio_check")->click();
    EXPECT_EQ(texts(app->preview().output_canvas), QStringList{QStringLiteral("64 × 48")});
}

TEST_F(Preview, SizeFieldWithoutANumberLeavesBothPictures) {
    show_window();
    load(image_file(QStringLiteral("photo.png"), gradient_image(640, 480)));
    const QStringList source = drawing(app->preview().source_canvas);
    const QStringList processed = drawing(app->preview().output_canvas);
    const QString summary = app->preview().summary_label->text();

    ::testing::internal::CaptureStderr();
    erase_width();
    type_width(QStringLiteral("x"));
    erase_width();
    type_width(QStringLiteral("0"));  // a number, but no size
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("resize_w"), std::string::npos) << errors;
    EXPECT_NE(errors.find("invalid target size"), std::string::npos) << errors;
    EXPECT_EQ(drawing(app->preview().source_canvas), source);
    EXPECT_EQ(drawing(app->preview().output_canvas), processed);
    EXPECT_EQ(app->preview().summary_label->text(), summary);
    EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(Preview, LoadWritesTheSizeEvenWhenAFieldHeldNoNumber) {
    // The first write redraws with the other field still unreadable: reported, not a
    // failed load.
    settings().resize_h.set_text(QStringLiteral("tall"));
    ::testing::internal::CaptureStderr();
    load(image_file(QStringLiteral("photo.png"), gradient_image(40, 30)));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("resize_h"), std::string::npos) << errors;
    EXPECT_TRUE(dialogs->boxes.empty());
    EXPECT_EQ(settings().resize_h.text(), QStringLiteral("30"));
    // The ICO's largest entry.
    EXPECT_EQ(app->preview().summary_label->text(), QStringLiteral("原图 40×30 → 输出 32 × 32"));
}

TEST_F(Preview, FolderModePreviewsTheFirstFileOfTheScan) {
    image_file(QStringLiteral("pics/b.png"), gradient_image(30, 20));
    image_file(QStringLiteral("pics/a.png"), gradient_image(12, 10));
    image_file(QStringLiteral("pics/Sub/0.png"), gradient_image(7, 7));
    sandbox.write(QStringLiteral("pics/.png"), "not an image either");
    settings().batch_mode.set(true);
    load(sandbox.file(QStringLiteral("pics")));
    EXPECT_EQ(app->_status->text(), QStringLiteral("已加载: a.png  12x10"));

    // With subfolders the whole path sorts: "Sub/0.png" comes before "a.png".
    settings().include_subdirs.set(true);
    app->_btn_preview->click();
    ASSERT_TRUE(wait_for_preview());
    EXPECT_EQ(app->_status->text(), QStringLiteral("已加载: 0.png  7x7"));
    EXPECT_TRUE(dialogs->boxes.empty());
}

TEST_F(Preview, FolderWithoutImagesOrThatCannotBeListed) {
    settings().batch_mode.set(true);
    sandbox.write(QStringLiteral("empty/notes.txt"), "x");
    load(sandbox.file(QStringLiteral("empty")));
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, QStringLiteral("information"));
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("提示"));
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("文件夹中未找到图片"));

    // A flat scan of a missing folder fails: no box, a line on the error stream.
    dialogs->boxes.clear();
    ::testing::internal::CaptureStderr();
    load(sandbox.file(QStringLiteral("missing")));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("missing"), std::string::npos) << errors;
    EXPECT_TRUE(dialogs->boxes.empty());
    EXPECT_EQ(app->_status->text(), QStringLiteral("就绪"));

    // A recursive scan of a missing folder finds nothing.
    settings().include_subdirs.set(true);
    app->_btn_preview->click();
    ASSERT_TRUE(wait_for_preview());
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("文件夹中未找到图片"));
}

TEST_F(Preview, EmptySourceFieldWarns) {
    load(QStringLiteral("  "));
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("提示"));
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("请先选择源文件"));
}

TEST_F(Preview, FailedLoadShowsTheErrorAndKeepsThePictures) {
    load(image_file(QStringLiteral("photo.png"), gradient_image(64, 48)));
    const QStringList source = drawing(app->preview().source_canvas);
    const QStringList processed = drawing(app->preview().output_canvas);
    const QString broken = sandbox.write(QStringLiteral("broken.png"), "no picture in here");
    load(broken);
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("加载失败"));
    EXPECT_TRUE(dialogs->boxes[0].text.startsWith(QStringLiteral("无法加载图片：")));
    EXPECT_TRUE(dialogs->boxes[0].text.contains(QStringLiteral("broken.png")))
        << qPrintable(dialogs->boxes[0].text);
    EXPECT_TRUE(app->preview().source_image().isNull());
    EXPECT_EQ(drawing(app->preview().source_canvas), source);
    EXPECT_EQ(drawing(app->preview().output_canvas), processed);
    EXPECT_EQ(find<QLineEdit>("width_entry")->text(), QStringLiteral("64"));

    // A JPEG cut short shows a quick first picture, then fails: the picture goes again.
    const QByteArray jpeg = qt_encode(gradient_image(1200, 900, 255), "JPEG");
    load(sandbox.write(QStringLiteral("cut.jpg"), jpeg.left(jpeg.size() / 2)));
    ASSERT_EQ(dialogs->boxes.size(), 2u);
    EXPECT_EQ(dialogs->boxes[1].title, QStringLiteral("加载失败"));
    EXPECT_EQ(drawing(app->preview().source_canvas), source);
    EXPECT_EQ(drawing(app->preview().output_canvas), processed);
    // The size its quick picture wrote goes too.
    EXPECT_EQ(find<QLineEdit>("width_entry")->text(), QStringLiteral("64"));

    // With no source loaded, size changes no longer redraw.
    settings().resize_w.set(10);
    EXPECT_EQ(drawing(app->preview().output_canvas), processed);
}

// The decoder dies in its own process: the window shows why, in its own words, and goes on
// previewing.
TEST_F(Preview, ASourceThatCrashesItsDecoderFailsItsLoadOnly) {
    const QString crash =
        sandbox.write(QStringLiteral("crash.svg"),
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                      "<text font-size=\"1e9\" y=\"16\">W</text></svg>");
    load(crash);
    ASSERT_EQ(dialogs->boxes.size(), 1u);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("加载失败"));
    EXPECT_TRUE(dialogs->boxes[0].text.startsWith(QStringLiteral("无法加载图片：") + crash +
                                                  QStringLiteral("：解码器崩溃（信号 ")))
        << qPrintable(dialogs->boxes[0].text);
    load(image_file(QStringLiteral("photo.png"), gradient_image(64, 48)));
    EXPECT_EQ(app->preview().source_image().size(), QSize(64, 48));
}

TEST_F(Preview, OpensEachSourceInItsPreviewMode) {
    const QImage red = solid_image(20, 10, Qt::red, QImage::Format_RGB32);
    struct Case {
        const char* name;
        QByteArray bytes;
        QImage::Format loaded;
    };
    const Case cases[] = {{"anim.gif", encode_gif(red), QImage::Format_Indexed8},
                          {"flat.jpg", qt_encode(red, "JPEG"), QImage::Format_ARGB32},
                          {"rgb.bmp", qt_encode(red, "BMP"), QImage::Format_ARGB32}};
    for (const Case& c : cases) {
        load(sandbox.write(QLatin1String(c.name), c.bytes));
        EXPECT_EQ(app->preview().source_image().format(), c.loaded) << c.name;
        // The ICO's largest entry.
        EXPECT_EQ(app->preview().summary_label->text(), QStringLiteral("原图 20×10 → 输出 16 × 16"))
            << c.name;
    }
}

TEST_F(Preview, ClearingForgetsTheSource) {
    settings().out_dir.set(QStringLiteral("/out"));
    load(image_file(QStringLiteral("photo.png"), gradient_image(64, 48)));
    root.findChild<QAction*>(QStringLiteral("_clear_preview"))->trigger();
    EXPECT_TRUE(app->preview().source_image().isNull());
    EXPECT_TRUE(settings().src_path.get().isEmpty());
    EXPECT_TRUE(find<QLineEdit>("src_entry")->text().isEmpty());
    expect_placeholder(app->preview().source_canvas, {100, 50});
    expect_placeholder(app->preview().output_canvas, {100, 50});
    EXPECT_TRUE(app->preview().summary_label->text().isEmpty());
    EXPECT_EQ(app->_status->text(), QStringLiteral("已清空"));
    EXPECT_EQ(settings().out_dir.get(), QStringLiteral("/out"));
    EXPECT_TRUE(app->preview().source_picture().isNull());
    EXPECT_TRUE(app->preview().output_picture().isNull());
}

// A large source is shrunk from a display copy made by the load; the processed canvas
// ends with the output decoded back, and an output made for older settings is dropped.
TEST_F(Preview, LargeSourceEndsWithTheOutputPicture) {
    show_window();
    app->preview().images().set_large_source_pixels(10'000);
    choose_format(QStringLiteral("PNG"));
    const QImage photo = gradient_image(900, 600, 120);
    load(image_file(QStringLiteral("big.png"), photo));
    ASSERT_TRUE(app->preview().images().is_large());
    const QSize box = preview_style::canvas_layout(app->preview().source_canvas).box_px;
    const QImage exact_source =
        resize_lanczos(app->preview().source_image(), fit_within({900, 600}, box));
    EXPECT_EQ(picture(app->preview().source_canvas)->image_rect().size(), exact_source.size());
    EXPECT_LE(max_channel_difference(app->preview().source_picture().toImage(), exact_source), 6);

    erase_width();
    type_width(QStringLiteral("90"));  // 90 x 60 shows at its own size
    EXPECT_EQ(texts(app->preview().output_canvas),
              QStringList{QStringLiteral("90 × 60")});  // the stand-in
    EXPECT_EQ(picture(app->preview().output_canvas)->image_rect().size(), QSize(90, 60));
    ASSERT_TRUE(wait_for_preview());
    const QImage exact = process_image(app->preview().source_image(), settings().convert_options());
    EXPECT_EQ(max_channel_difference(picture(app->preview().output_canvas)->image.toImage(), exact),
              0);
    EXPECT_EQ(app->preview().output_picture().cacheKey(),
              picture(app->preview().output_canvas)->image.cacheKey());
    EXPECT_TRUE(
        texts(app->preview().output_canvas).front().startsWith(QStringLiteral("90 × 60 · ")));

    erase_width();
    type_width(QStringLiteral("9"));  // 9 x 6, pending
    EXPECT_TRUE(app->preview().images().output_pending());
    type_width(QStringLiteral("00"));  // 900: the source itself again
    ASSERT_TRUE(wait_for_preview());
    QTest::qWait(200);
    EXPECT_TRUE(
        texts(app->preview().output_canvas).front().startsWith(QStringLiteral("900 × 600 · ")));
    EXPECT_EQ(
        picture(app->preview().output_canvas)->image_rect().size(),
        fit_within({900, 600}, preview_style::canvas_layout(app->preview().output_canvas).box_px));
}

TEST_F(Preview, LoadReturnsToTheEventLoopBeforeTheDecodeEnds) {
    show_window();
    const QString path = image_file(QStringLiteral("big.png"), slow_to_decode());
    settings().src_path.set(path);
    bool handled_meanwhile = false;
    app->_btn_preview->click();
    EXPECT_TRUE(app->preview().source_image().isNull());
    EXPECT_TRUE(app->preview().busy());
    QTimer::singleShot(0, [&] { handled_meanwhile = app->preview().source_image().isNull(); });
    ASSERT_TRUE(wait_for_preview());
    EXPECT_TRUE(handled_meanwhile);
    EXPECT_EQ(app->preview().source_image().size(), QSize(3000, 2000));
    EXPECT_EQ(app->_status->text(), QStringLiteral("已加载: big.png  3000x2000"));
}

TEST_F(Preview, ASecondLoadSupersedesTheFirst) {
    const QString first = image_file(QStringLiteral("first.png"), slow_to_decode());
    const QString second = image_file(QStringLiteral("second.png"), gradient_image(30, 20));
    settings().src_path.set(first);
    app->_btn_preview->click();
    load(second);
    wait_for_all_preview_work();  // the first load ends later and must deliver nothing
    EXPECT_EQ(app->preview().source_image().size(), QSize(30, 20));
    EXPECT_EQ(app->_status->text(), QStringLiteral("已加载: second.png  30x20"));
    EXPECT_EQ(texts(app->preview().source_canvas), QStringList{QStringLiteral("30×20")});
    EXPECT_TRUE(dialogs->boxes.empty());

    // Clearing, and turning folder mode on, cancel a load in progress.
    settings().src_path.set(first);
    app->_btn_preview->click();
    root.findChild<QAction*>(QStringLiteral("_clear_preview"))->trigger();
    wait_for_all_preview_work();
    EXPECT_TRUE(app->preview().source_image().isNull());
    expect_placeholder(app->preview().source_canvas, {100, 50});
    settings().src_path.set(first);
    app->_btn_preview->click();
    settings().batch_mode.set(true);
    EXPECT_FALSE(app->preview().busy());
    wait_for_all_preview_work();
    EXPECT_TRUE(app->preview().source_image().isNull());
}

// The processed canvas shows what the encoder writes, decoded back, with the file's size.
TEST_F(Preview, ProcessedPictureIsTheOutputDecodedBack) {
    // Left half fully transparent black, right half opaque; every pixel of its own colour.
    QImage half(64, 32, QImage::Format_ARGB32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            half.setPixel(x, y, x < 32 ? qRgba(0, 0, 0, 0) : qRgb(x * 4, y * 8, 255 - x * 3));
    const QString path = image_file(QStringLiteral("half.png"), half);
    const QString out = sandbox.mkdir(QStringLiteral("out"));
    load(path);
    for (const char* format : {"JPG", "GIF", "PNG", "BMP"}) {
        SCOPED_TRACE(format);
        choose_format(QLatin1String(format));
        ASSERT_TRUE(wait_for_preview());
        const QImage shown = picture(app->preview().output_canvas)->image.toImage();
        ASSERT_EQ(shown.size(), QSize(64, 32));
        QSet<QRgb> colours;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 64; ++x) colours.insert(shown.pixel(x, y));
        const QRgb corner = shown.pixel(3, 3);
        if (QLatin1String(format) == QLatin1String("JPG") ||
            QLatin1String(format) == QLatin1String("BMP")) {
            EXPECT_GE(qRed(corner), 250);  // flattened onto white
            EXPECT_GE(qBlue(corner), 250);
            EXPECT_EQ(qAlpha(corner), 255);
        } else {
            EXPECT_EQ(qAlpha(corner), 0);
        }
        if (QLatin1String(format) == QLatin1String("GIF")) {
            // Only the colours of the GIF's palette, alpha either way.
            EXPECT_LE(colours.size(), 256);
            for (QRgb colour : colours) EXPECT_TRUE(qAlpha(colour) == 0 || qAlpha(colour) == 255);
        } else if (QLatin1String(format) == QLatin1String("PNG")) {
            EXPECT_EQ(max_channel_difference(shown, half), 0);
        }
        // The byte size is that of the file a conversion writes.
        ASSERT_TRUE(convert_file(path, out, QLatin1String(format), settings().snapshot()).ok);
        const QString written =
            out + QStringLiteral("/half.") + QString::fromLatin1(format).toLower();
        const QStringList canvas_texts = texts(app->preview().output_canvas);
        ASSERT_EQ(canvas_texts.size(), 1);
        EXPECT_EQ(canvas_texts[0],
                  QStringLiteral("64 × 32 · ") + byte_size_text(QFileInfo(written).size()));
        EXPECT_EQ(app->preview().summary_label->text(),
                  QStringLiteral("原图 64×32 → 输出 64 × 32"));
    }
    EXPECT_EQ(byte_size_text(900), QStringLiteral("900 B"));
    EXPECT_EQ(byte_size_text(14540), QStringLiteral("14.2 KB"));
    EXPECT_EQ(byte_size_text(3 * 1024 * 1024 + 200 * 1024), QStringLiteral("3.2 MB"));
}

// The source decoded for the output is kept: a new size, quality or format costs no decode
// until the decode itself changes (the JPEG's reduced decode, a palette kept, a new source),
// and the picture is still the one a conversion writes. The load's own decode serves as
// the conversion's where they are the same; a large JPEG's reduced decode is made ahead.
TEST_F(Preview, SettingsDecodeTheSourceAgainOnlyWhenItsDecodeChanges) {
    show_window();
    std::atomic<int> decodes{0};
    app->preview().loader().before_full_decode_for_tests = [&] { ++decodes; };
    app->preview().images().decoding_for_tests = [&] { ++decodes; };
    // Even sides: a JPEG fitted in 27 x 18 or less is decoded at half its size.
    const QString path =
        image_file(QStringLiteral("photo.jpg"), slow_to_decode().copy(0, 0, 600, 400), "JPEG");
    const QString out = sandbox.mkdir(QStringLiteral("out"));
    choose_format(QStringLiteral("PNG"));
    load(path);
    EXPECT_EQ(decodes, 1);
    const auto set_width = [&](const char* width) {
        erase_width();
        type_width(QLatin1String(width));
        ASSERT_TRUE(wait_for_preview());
    };
    // What the canvas shows is what a conversion writes, pixel for pixel.
    const auto expect_written_picture = [&](QSize size) {
        const FileOutcome written =
            convert_file(path, out, QStringLiteral("PNG"), settings().snapshot());
        ASSERT_TRUE(written.ok) << written.error.english().toStdString();
        const QImage shown = picture(app->preview().output_canvas)->image.toImage();
        ASSERT_EQ(shown.size(), size);
        EXPECT_EQ(max_channel_difference(shown, qt_decode(read_file(written.output))), 0);
    };

    set_width("300");
    set_width("100");
    settings().quality.set(50);
    choose_format(QStringLiteral("JPG"));
    choose_format(QStringLiteral("PNG"));
    ASSERT_TRUE(wait_for_preview());
    EXPECT_EQ(decodes, 1);
    expect_written_picture({100, 67});

    set_width("20");  // the reduced decode
    EXPECT_EQ(decodes, 2);
    expect_written_picture({20, 13});
    set_width("27");
    set_width("150");  // in full again, as loaded
    EXPECT_EQ(decodes, 2);
    expect_written_picture({150, 100});

    choose_format(QStringLiteral("GIF"));  // the source's own mode
    ASSERT_TRUE(wait_for_preview());
    EXPECT_EQ(decodes, 3);
    choose_format(QStringLiteral("PNG"));

    // A large source: its reduced decode is made beside the load's own, not after the
    // output, and serves the first size that asks for it.
    std::atomic<int> made_beside{0};
    app->preview().loader().decoding_reduced_for_tests = [&] { ++made_beside; };
    app->preview().images().set_large_source_pixels(10'000);
    load(path);
    wait_for_all_preview_work();
    EXPECT_EQ(decodes, 4);
    EXPECT_EQ(made_beside, 1);
    set_width("20");
    EXPECT_EQ(decodes, 4);
    expect_written_picture({20, 13});

    load(image_file(QStringLiteral("other.png"), gradient_image(60, 40)));
    EXPECT_EQ(decodes, 5);
    EXPECT_EQ(made_beside, 1);
}

// A translucent source is kept premultiplied for the resizes that read it: they give what a
// conversion writes. It is premultiplied at the first resize, or, for a large source, ahead
// of it once the output is shown. One named as a JPEG is taken for opaque, and resized as
// decoded: the same pixels again.
TEST_F(Preview, AKeptTranslucentSourceGivesTheWrittenPicture) {
    show_window();
    const QString out = sandbox.mkdir(QStringLiteral("out"));
    choose_format(QStringLiteral("PNG"));
    for (const auto& [name, large] :
         {std::pair("glass.png", false), std::pair("glass.png", true),
          std::pair("glass.jpg", false), std::pair("glass.jpg", true)}) {
        SCOPED_TRACE(std::string(name) + (large ? " large" : " small"));
        const QString path = image_file(QLatin1String(name), gradient_image(90, 60));
        app->preview().images().set_large_source_pixels(large ? 1000 : LARGE_SOURCE_PIXELS);
        load(path);
        ASSERT_EQ(app->preview().images().is_large(), large);
        for (const char* width : {"45", "30"}) {
            SCOPED_TRACE(width);
            erase_width();
            type_width(QLatin1String(width));
            ASSERT_TRUE(wait_for_preview());
            const FileOutcome written =
                convert_file(path, out, QStringLiteral("PNG"), settings().snapshot());
            ASSERT_TRUE(written.ok) << written.error.english().toStdString();
            const QImage shown = picture(app->preview().output_canvas)->image.toImage();
            EXPECT_EQ(shown.width(), QByteArray(width).toInt());
            EXPECT_EQ(max_channel_difference(shown, qt_decode(read_file(written.output))), 0);
        }
    }
}

// An icon shows its largest entry, and the smaller ones at their own size in a row below.
TEST_F(Preview, IconShowsItsSmallerEntriesInARow) {
    show_window();
    load(image_file(QStringLiteral("logo.png"), gradient_image(256, 256, 255)));
    ASSERT_EQ(settings().target_fmt.get(), QStringLiteral("ICO"));
    std::vector<QSize> sizes;
    for (const Canvas::Item& item : app->preview().output_canvas->items())
        if (item.is_image()) sizes.push_back(item.image_rect().size());
    ASSERT_GE(sizes.size(), 3u);
    EXPECT_EQ(sizes.back(), QSize(16, 16));  // the smallest is always kept
    const Canvas::Item* main = picture(app->preview().output_canvas);
    const int row_top = app->preview().output_canvas->items().back().image_rect().top();
    EXPECT_LT(main->image_rect().bottom(), row_top);
    EXPECT_TRUE(
        texts(app->preview().output_canvas).front().startsWith(QStringLiteral("256 × 256 · ")));
}

// Every output format reads back for the processed canvas, every entry of an icon.
TEST(OutputPreview, EveryOutputFormatReadsBack) {
    const QImage image = gradient_image(48, 32, 255);
    ConvertOptions options;
    options.resize_w = 48;
    options.resize_h = 32;
    for (const OutputFormat& format : OUTPUT_FORMATS) {
        const QString name = QString::fromLatin1(format.name.data(), qsizetype(format.name.size()));
        SCOPED_TRACE(name.toStdString());
        PreparedSource prepared;
        prepared.image = image;
        const OutputPreview shown = preview_output(prepared, name, options, {400, 300});
        ASSERT_FALSE(shown.picture.isNull());
        EXPECT_EQ(shown.written, shown.picture.size());
        EXPECT_EQ(shown.bytes, encode_image(image, name, options).size());
        const bool icon = format.icon_settings || name == QLatin1String("ICNS");
        if (icon) {
            // Square entries of the ladder up to the picture's longer side, one per size.
            EXPECT_EQ(shown.picture.width(), shown.picture.height());
            EXPECT_FALSE(shown.smaller_entries.empty());
            for (const QImage& entry : shown.smaller_entries)
                EXPECT_LT(entry.width(), shown.picture.width());
        } else {
            EXPECT_EQ(shown.written, QSize(48, 32));
            EXPECT_TRUE(shown.smaller_entries.empty());
        }
    }
}

TEST(PreviewImages, PlannedSizeMatchesTheResizeStep) {
    const QImage image = gradient_image(40, 30);
    struct Case {
        int w, h;
        bool keep;
    };
    const Case cases[] = {{40, 30, true}, {20, 20, true},  {400, 400, true},
                          {1, 100, true}, {50, 10, false}, {40, 30, false},
                          {0, 10, true},  {10, -1, false}, {70000, 70000, false}};
    for (const Case& c : cases) {
        ConvertOptions options;
        options.resize_w = c.w;
        options.resize_h = c.h;
        options.keep_ratio = c.keep;
        QString planned, made;
        try {
            const QSize size = processed_size(image.size(), options);
            planned = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        } catch (const Error& e) {
            planned = e.message();
        }
        try {
            const QImage result = process_image(image, options);
            made = QStringLiteral("%1x%2").arg(result.width()).arg(result.height());
        } catch (const Error& e) {
            made = e.message();
        }
        EXPECT_EQ(planned, made) << c.w << "x" << c.h;
    }
}

TEST(CanvasPainting, TransparencyShowsOverACheckerboardInsideThePicture) {
    Canvas canvas;
    canvas.resize(100, 80);
    QImage clear(32, 32, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    canvas.draw_image(QPixmap::fromImage(clear), {50, 40});
    const QImage shot = canvas.grab().toImage();
    // Inside: both checker colours; outside: the canvas background.
    EXPECT_NE(shot.pixelColor(35, 25), shot.pixelColor(43, 25));
    EXPECT_EQ(shot.pixelColor(35, 25).lightness() > 200, true);
    EXPECT_EQ(shot.pixelColor(43, 25).lightness() > 200, true);
    const QColor background = canvas.palette().color(QPalette::Window);
    EXPECT_EQ(shot.pixelColor(5, 5), background);
    EXPECT_EQ(shot.pixelColor(33, 40), background);  // just left of the picture
}

}  // namespace
}  // namespace tessavo::test
