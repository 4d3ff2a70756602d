#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

namespace tessavo::test {

// A w x h ARGB32 image with a diagonal colour gradient; alpha falls from 255 at the left
// to `min_alpha` at the right, so transparent and opaque pixels both appear.
QImage gradient_image(int w, int h, int min_alpha = 0);

// A w x h image of one colour, in `format`.
QImage solid_image(int w, int h, QColor color, QImage::Format format = QImage::Format_ARGB32);

// The bytes of `image` written by Qt in `qt_format` ("PNG", "JPEG", ...).
QByteArray qt_encode(const QImage& image, const char* qt_format, int quality = -1);

// Decodes `bytes` with Qt's reader, by content.
QImage qt_decode(const QByteArray& bytes);

// `image` as conversion opens a source: ARGB32, converted to sRGB, untagged.
QImage as_opened_for_conversion(QImage image);

// Largest per-channel difference between two images of the same size, compared as ARGB32
// (non-premultiplied); INT_MAX when the sizes differ.
int max_channel_difference(const QImage& a, const QImage& b);

QByteArray read_file(const QString& path);

// An XMP packet with `namespaces` namespaces of one property each (nsI:pI, the last one's
// value "last", the others "v"), a title "tessavo-test-label" and the orientation 6 (which
// makes a conversion encode the packet anew), padded with `padding` spaces as editors leave
// room in it.
QByteArray xmp_with_namespaces(int namespaces, int padding = 0);

// A 40 x 20 JPEG carrying `packet` in its XMP segment.
QByteArray jpeg_with_xmp(const QByteArray& packet);

}  // namespace tessavo::test
