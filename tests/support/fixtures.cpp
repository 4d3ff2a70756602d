/*
 * Makes test pictures in memory, encodes and decodes them with Qt, and measures how far two
 * pictures differ. It also assembles an XMP packet and splices it into a JPEG built from the same
 * gradient and encoder. The helpers share no state, and failures come back as empty values instead
 * of errors.
 */
#include "support/fixtures.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

namespace tessavo::test {

QImage gradient_image(int w, int h, int min_alpha) {
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // With w = 5 and min_alpha = 0 the alphas are 255, 192, 128, 64, 0. A single column
            // stays opaque, which also avoids dividing by zero.
            const int a = w > 1 ? 255 - (255 - min_alpha) * x / (w - 1) : 255;
            line[x] = qRgba(255 * x / std::max(1, w - 1), 255 * y / std::max(1, h - 1), 128, a);
        }
    }
    return img;
}

QImage solid_image(int w, int h, QColor color, QImage::Format format) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(color);
    return format == QImage::Format_ARGB32 ? img : img.convertToFormat(format);
}

QByteArray qt_encode(const QImage& image, const char* qt_format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, qt_format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

QImage qt_decode(const QByteArray& bytes) {
    // QBuffer needs a non-const array, so it gets its own copy.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.read();
}

QImage as_opened_for_conversion(QImage image) {
    // Pixels must be converted while the profile is still attached; clearing it first would leave
    // their values unconverted.
    if (image.colorSpace().isValid()) image.convertToColorSpace(QColorSpace::SRgb);
    image.setColorSpace(QColorSpace());
    return image.convertToFormat(QImage::Format_ARGB32);
}

int max_channel_difference(const QImage& a, const QImage& b) {
    // Two empty images have equal sizes and give 0, so a failed decode on both sides counts as a
    // match.
    if (a.size() != b.size()) return INT_MAX;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            worst = std::max({worst, std::abs(qRed(p[col]) - qRed(q[col])),
                              std::abs(qGreen(p[col]) - qGreen(q[col])),
                              std::abs(qBlue(p[col]) - qBlue(q[col])),
                              std::abs(qAlpha(p[col]) - qAlpha(q[col]))});
        }
    }
    return worst;
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads the same as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray xmp_with_namespaces(int namespaces, int padding) {
    QByteArray packet =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Orientation=\"6\"";
    // These attributes go inside the rdf:Description tag left open above. Two namespaces give
    // ns0:p0="v" and ns1:p1="last".
    for (int i = 0; i < namespaces; ++i)
        packet += " xmlns:ns" + QByteArray::number(i) + "=\"http://example.com/tessavo/ns" +
                  QByteArray::number(i) + "/\" ns" + QByteArray::number(i) + ":p" +
                  QByteArray::number(i) + "=\"" + (i + 1 == namespaces ? "last" : "v") + "\"";
    packet +=
        "><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">tessavo-test-label</rdf:li></rdf:Alt>"
        "</dc:title></rdf:Description></rdf:RDF></x:xmpmeta>\n" +
        QByteArray(padding, ' ') + "\n<?xpacket end=\"w\"?>";
    return packet;
}

QByteArray jpeg_with_xmp(const QByteArray& packet) {
    QByteArray jpeg = test::qt_encode(test::gradient_image(40, 20, 255), "JPEG", 90);
    // The explicit 29 keeps the zero byte that ends the 28-character XMP identifier.
    const QByteArray data = QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + packet;
    QByteArray segment("\xff\xe1", 2);
    // The big-endian length counts its own two bytes but not the marker: a 300-byte packet gives
    // 29 + 300 + 2 = 331, stored as 01 4B. The packet must not exceed 65504 bytes to fit.
    segment.append(char((data.size() + 2) >> 8)).append(char((data.size() + 2) & 0xff));
    // Offset 2 is just past the start-of-image marker, which must stay first.
    return jpeg.insert(2, segment + data);
}

}  // namespace tessavo::test
