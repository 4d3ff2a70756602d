#include "engine/damaged_data.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <QFile>
#include <QtEndian>
#include <QtGlobal>

#include "engine/errors.h"

namespace tessavo {

void note_jpeg_warning(const QString& text);

namespace {

thread_local JpegWarningCatcher* current_catcher = nullptr;
QtMessageHandler previous_handler = nullptr;

// Qt's JPEG handler reports libjpeg's warnings in this category.
constexpr char JPEG_CATEGORY[] = "qt.gui.imageio.jpeg";

void handle_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (current_catcher && context.category && std::strcmp(context.category, JPEG_CATEGORY) == 0) {
        note_jpeg_warning(text);
        return;
    }
    if (previous_handler)
        previous_handler(type, context, text);
    else
        qt_message_output(type, context, text);
}

Reason damaged(const QString& path) {
    return Reason::about(path, Failure::TruncatedOrCorrupt);
}

}  // namespace

// "Corrupt JPEG data: N extraneous bytes before marker" is common in camera files whose
// pictures are whole; every other warning means missing or undecodable data.
void note_jpeg_warning(const QString& text) {
    if (!text.contains(QLatin1String("extraneous bytes before marker")))
        current_catcher->damaged_ = true;
}

JpegWarningCatcher::JpegWarningCatcher() : outer_(current_catcher) {
    static std::once_flag installed;
    std::call_once(installed, [] { previous_handler = qInstallMessageHandler(handle_message); });
    current_catcher = this;
}

JpegWarningCatcher::~JpegWarningCatcher() {
    current_catcher = outer_;
}

void JpegWarningCatcher::check(const QString& path) const {
    if (damaged_) throw Error(damaged(path));
}

namespace {

// Reads a file a block at a time, a byte on each call: RLE data is walked byte by byte and
// may be as long as the file.
class ByteReader {
public:
    explicit ByteReader(QFile& file) : file_(file) {}
    bool next(uchar& byte) {
        if (at_ == size_) {
            size_ = file_.read(block_, sizeof block_);
            at_ = 0;
            if (size_ <= 0) {
                size_ = 0;
                return false;
            }
        }
        byte = uchar(block_[at_++]);
        return true;
    }
    bool skip(qint64 count) {
        uchar unused;
        for (; count > 0; --count)
            if (!next(unused)) return false;
        return true;
    }

private:
    QFile& file_;
    char block_[64 * 1024];
    qint64 size_ = 0, at_ = 0;
};

// Whether RLE data (4 or 8 bits a pixel) reaches its end-of-bitmap code, or past its last
// row, before the file ends. Qt's reader stops quietly where the data ends and leaves the
// rest of the picture as it was. The codes: a count and a colour; 0 0 ends a row; 0 1 ends
// the bitmap; 0 2 dx dy moves ahead; 0 n (n > 2) is n pixels as they are, padded to an even
// number of bytes.
bool rle_data_complete(QFile& file, qint64 width, qint64 height, int bits) {
    ByteReader in(file);
    qint64 x = 0, y = 0;
    uchar count = 0, code = 0;
    while (y < height) {
        if (!in.next(count)) return y == height - 1 && x >= width;
        if (!in.next(code)) return false;
        if (count > 0) {
            x += count;
        } else if (code == 0) {
            x = 0;
            ++y;
        } else if (code == 1) {
            return true;
        } else if (code == 2) {
            uchar dx = 0, dy = 0;
            if (!in.next(dx) || !in.next(dy)) return false;
            x += dx;
            y += dy;
        } else {
            const qint64 bytes = bits == 8 ? code : (code + 1) / 2;
            if (!in.skip(bytes + (bytes & 1))) return false;
            x += code;
        }
    }
    return true;
}

}  // namespace

// Layout read here (little-endian): 0 "BM", 10 offset of the pixels (4); 14 header size (4);
// a 12-byte core header has width (2) at 18, height (2) at 20, bits per pixel (2) at 24;
// larger headers have width (4) at 18, height (4) at 22, bits per pixel (2) at 28 and the
// compression (4) at 30: 0 none, 1 RLE8, 2 RLE4, 3 and 6 bit fields. Uncompressed rows have
// a known size; RLE data is walked to its end.
void check_bmp_complete(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;  // the decoder reports it
    const QByteArray head = file.read(34);
    if (head.size() < 26 || !head.startsWith("BM")) return;
    const auto u16 = [&](int at) {
        return qint64(qFromLittleEndian<quint16>(head.constData() + at));
    };
    const auto u32 = [&](int at) {
        return qint64(qFromLittleEndian<quint32>(head.constData() + at));
    };
    const qint64 pixels_at = u32(10), header_size = u32(14);
    qint64 width = 0, height = 0, bits = 0, compression = 0;
    if (header_size == 12) {
        width = u16(18), height = u16(20), bits = u16(24);
    } else if (head.size() >= 34) {
        compression = u32(30);
        if (compression != 0 && compression != 1 && compression != 2 && compression != 3 &&
            compression != 6)
            return;  // JPEG, PNG inside
        width = qFromLittleEndian<qint32>(head.constData() + 18);
        height = std::llabs(qFromLittleEndian<qint32>(head.constData() + 22));
        bits = u16(28);
    } else {
        return;
    }
    if (width <= 0 || height <= 0 || bits <= 0 || bits > 32) return;
    if (compression == 1 || compression == 2) {
        if (bits != (compression == 1 ? 8 : 4) || !file.seek(pixels_at)) return;
        if (!rle_data_complete(file, width, height, int(bits))) throw Error(damaged(path));
        return;
    }
    const qint64 row = (width * bits + 31) / 32 * 4;
    if (pixels_at + row * height > file.size()) throw Error(damaged(path));
}

}  // namespace tessavo
