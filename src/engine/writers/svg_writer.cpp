// The pixel-grid SVG: UTF-8 text, lines separated by the platform's line ending, none after
// the last line. For a w x h image (after the size limit):
//
//   <svg xmlns="http://www.w3.org/2000/svg" width="w" height="h" viewBox="0 0 w h">
//     <rect width="w" height="h" fill="white"/>
//     <rect x="X" y="Y" width="1" height="1" fill="rgb(R,G,B)"/>     one per drawn pixel
//   </svg>
//
// A pixel is drawn, fully opaque, when its alpha is above 128, scanning rows top to bottom
// and each row left to right; the scan stops once 50001 pixels are drawn, leaving the rest
// white. An image with a side above max_dim is first resized (Lanczos) by the ratio that
// brings its longer side to max_dim, each side truncated: 1122 wide gives 1023.

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "engine/errors.h"
#include "engine/resize.h"
#include "engine/writers/image_modes.h"
#include "engine/writers/writers.h"

namespace tessavo {
namespace {

constexpr int kMaxPixelRects = 50001;

#ifdef Q_OS_WIN
constexpr std::string_view kLineEnd = "\r\n";
#else
constexpr std::string_view kLineEnd = "\n";
#endif

// Longest pixel line: `  <rect x="` 4 digits `" y="` 4 digits `" width="1" height="1"
// fill="rgb(` 3 x 3 digits and 2 commas `)"/>`, plus the line ending; max_dim may allow
// wider coordinates, so leave room for 10 digits each.
constexpr size_t kMaxPixelLine = 96;

class TextBuffer {
public:
    // The caller sizes the buffer for the longest possible text, so appends never check.
    explicit TextBuffer(size_t capacity) : bytes_(qsizetype(capacity), Qt::Uninitialized) {}

    TextBuffer& operator<<(std::string_view text) {
        std::memcpy(bytes_.data() + used_, text.data(), text.size());
        used_ += text.size();
        return *this;
    }
    TextBuffer& operator<<(char c) {
        bytes_.data()[used_++] = c;
        return *this;
    }
    TextBuffer& operator<<(int value) {
        char* begin = bytes_.data() + used_;
        used_ += size_t(std::to_chars(begin, begin + 11, value).ptr - begin);
        return *this;
    }
    QByteArray take() {
        bytes_.truncate(qsizetype(used_));
        return std::move(bytes_);
    }

private:
    QByteArray bytes_;
    size_t used_ = 0;
};

QImage limited_to(const QImage& rgba, int max_dim) {
    const int w = rgba.width();
    const int h = rgba.height();
    if (w <= max_dim && h <= max_dim) return rgba;
    const double ratio = std::min(double(max_dim) / w, double(max_dim) / h);
    // Truncation alone would turn the short side of a very long image (2000 x 1) into 0
    // and refuse a valid image; one pixel is the least a side can be.
    const QSize size(std::max(1, int(w * ratio)), std::max(1, int(h * ratio)));
    return resize_lanczos(rgba, size).convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

QByteArray encode_svg(const QImage& image, int max_dim) {
    if (image.isNull())
        throw Error(
            Reason(Failure::CannotWriteFormat, {QStringLiteral("SVG")}).then(Failure::ImageEmpty));
    const QImage rgba = limited_to(to_untagged_rgba(image), max_dim);
    const int w = rgba.width();
    const int h = rgba.height();

    const size_t pixel_lines = size_t(std::min<qint64>(qint64(w) * h, kMaxPixelRects));
    TextBuffer out(256 + pixel_lines * kMaxPixelLine);
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w << "\" height=\"" << h
        << "\" viewBox=\"0 0 " << w << ' ' << h << "\">" << kLineEnd;
    out << "  <rect width=\"" << w << "\" height=\"" << h << "\" fill=\"white\"/>" << kLineEnd;

    int drawn = 0;
    for (int y = 0; y < h && drawn < kMaxPixelRects; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgba.constScanLine(y));
        for (int x = 0; x < w && drawn < kMaxPixelRects; ++x) {
            const QRgb pixel = row[x];
            if (qAlpha(pixel) <= 128) continue;
            out << "  <rect x=\"" << x << "\" y=\"" << y
                << "\" width=\"1\" height=\"1\" fill=\"rgb(" << qRed(pixel) << ',' << qGreen(pixel)
                << ',' << qBlue(pixel) << ")\"/>" << kLineEnd;
            ++drawn;
        }
    }
    out << "</svg>";
    return out.take();
}

}  // namespace tessavo
