#include <gtest/gtest.h>

#include <QColorSpace>
#include <QPainter>

#include "engine/errors.h"
#include "engine/writers/writers.h"
#include "support/fixtures.h"

namespace tessavo {
namespace {

// Detail at every scale, so the encoder's choices (and any drift in the colour conversion)
// show in the bytes: rings over a gradient, odd sides for the half-size chroma planes.
QImage busy_picture(QImage::Format format, bool holes) {
    QImage image = test::gradient_image(97, 61, holes ? 0 : 255);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int r = 4; r < 60; r += 5) {
        painter.setPen(QPen(QColor::fromHsv(r * 6 % 360, 200, 230), 2));
        painter.drawEllipse(QPoint(40, 30), r, r * 2 / 3);
    }
    if (holes) {
        // Whole transparent blocks, which the encoder fills in on its own.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(0, 0, 33, 20, Qt::transparent);
    }
    painter.end();
    return image.convertToFormat(format);
}

// What the files were before: Qt's WebP plugin, handed untagged ARGB32.
QByteArray through_qt(const QImage& image, int quality) {
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    argb.setColorSpace(QColorSpace());
    return test::qt_encode(argb, "WEBP", quality);
}

TEST(WebpWriter, SameBytesAsQtsPluginForEveryKindOfPicture) {
    struct Case {
        const char* name;
        QImage image;
    };
    QImage tagged = busy_picture(QImage::Format_RGB32, false);
    tagged.setColorSpace(QColorSpace::DisplayP3);
    const Case cases[] = {
        {"opaque_rgb32", busy_picture(QImage::Format_RGB32, false)},
        {"opaque_in_argb32", busy_picture(QImage::Format_ARGB32, false)},
        {"alpha_with_holes", busy_picture(QImage::Format_ARGB32, true)},
        {"premultiplied", busy_picture(QImage::Format_ARGB32_Premultiplied, true)},
        {"rgb888", busy_picture(QImage::Format_RGB888, false)},
        {"grey", busy_picture(QImage::Format_Grayscale8, false)},
        {"colour_space_not_written", tagged},
        {"one_pixel", test::solid_image(1, 1, QColor(10, 200, 30, 128))},
    };
    for (const Case& c : cases) {
        for (int quality : {10, 50, 92, 99, 100}) {
            SCOPED_TRACE(testing::Message() << c.name << " at quality " << quality);
            const QByteArray ours = encode_webp(c.image, quality);
            const QByteArray before = through_qt(c.image, quality);
            EXPECT_TRUE(ours == before) << ours.size() << " bytes, Qt's plugin " << before.size();
        }
    }
}

TEST(WebpWriter, QualityHundredKeepsEveryVisiblePixel) {
    const QImage image = busy_picture(QImage::Format_ARGB32, true);
    const QImage decoded = test::qt_decode(encode_webp(image, 100));
    // Colour under fully transparent pixels is the encoder's to choose.
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

TEST(WebpWriter, RefusesWhatTheFormatCannotHoldAndSaysWhy) {
    const auto message_for = [](const QImage& image) {
        try {
            encode_webp(image, 92);
        } catch (const Error& e) {
            return e.message();
        }
        return QStringLiteral("written");
    };
    EXPECT_EQ(message_for(QImage()), QStringLiteral("cannot write WebP: the image is empty"));
    EXPECT_EQ(message_for(QImage(16384, 1, QImage::Format_RGB32)),
              QStringLiteral("WebP cannot store 16384x1: at most 16383 pixels a side"));
    EXPECT_EQ(message_for(QImage(1, 16383, QImage::Format_RGB32)), QStringLiteral("written"));
}

}  // namespace
}  // namespace tessavo
