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

QString damaged(const QString& path) {
    return QStringLiteral("%1: truncated or corrupt image data").arg(path);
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

// Layout read here (little-endian): 0 "BM", 10 offset of the pixels (4); 14 header size (4);
// a 12-byte core header has width (2) at 18, height (2) at 20, bits per pixel (2) at 24;
// larger headers have width (4) at 18, height (4) at 22, bits per pixel (2) at 28 and the
// compression (4) at 30. Only uncompressed kinds have rows of a known size.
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
    qint64 width = 0, height = 0, bits = 0;
    if (header_size == 12) {
        width = u16(18), height = u16(20), bits = u16(24);
    } else if (head.size() >= 34) {
        const qint64 compression = u32(30);
        if (compression != 0 && compression != 3 && compression != 6)
            return;  // RLE, JPEG, PNG inside
        width = qFromLittleEndian<qint32>(head.constData() + 18);
        height = std::llabs(qFromLittleEndian<qint32>(head.constData() + 22));
        bits = u16(28);
    } else {
        return;
    }
    if (width <= 0 || height <= 0 || bits <= 0 || bits > 32) return;
    const qint64 row = (width * bits + 31) / 32 * 4;
    if (pixels_at + row * height > file.size()) throw Error(damaged(path));
}

}  // namespace tessavo
