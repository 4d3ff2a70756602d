// The decode memory budget against the largest picture it accepts: what the budget says a
// file needs is enough for the helper to finish it, and a budget that is too small refuses
// the file before it is decoded.

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <vector>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>

#include "support/sandbox.h"

namespace tessavo {
namespace {

void put_be32(QByteArray& bytes, quint32 value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.append(char((value >> shift) & 0xff));
}

void write_chunk(QFile& file, const char* type, const QByteArray& data) {
    QByteArray chunk;
    put_be32(chunk, quint32(data.size()));
    chunk.append(type, 4).append(data);
    put_be32(chunk, quint32(crc32(0, reinterpret_cast<const Bytef*>(chunk.constData() + 4),
                                  uInt(chunk.size() - 4))));
    file.write(chunk);
}

// A side x side RGBA PNG, the top half `top` and the bottom half `bottom`. The first row of
// each half is its first pixel repeated (Sub filter) and every other row repeats the one
// above (Up filter), so the image data is zeros but for two pixels and deflates quickly.
void write_two_colour_png(const QString& path, int side, const uchar top[4],
                          const uchar bottom[4]) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    put_be32(header, quint32(side));
    put_be32(header, quint32(side));
    header.append("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, no interlace
    write_chunk(file, "IHDR", header);

    std::vector<uchar> row(size_t(side) * 4 + 1, 0);
    QByteArray out(1 << 20, Qt::Uninitialized);
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, Z_BEST_SPEED), Z_OK);
    const auto flush = [&](int mode) {
        int status = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            status = deflate(&z, mode);
            const qsizetype made = out.size() - qsizetype(z.avail_out);
            if (made > 0) write_chunk(file, "IDAT", out.left(made));
        } while (z.avail_in > 0 || (mode == Z_FINISH && status != Z_STREAM_END));
    };
    for (int y = 0; y < side; ++y) {
        const bool first = y == 0 || y == side / 2;
        row[0] = first ? 1 : 2;
        for (int c = 0; c < 4; ++c) row[1 + c] = first ? (y == 0 ? top : bottom)[c] : 0;
        z.next_in = row.data();
        z.avail_in = uInt(row.size());
        flush(Z_NO_FLUSH);
    }
    flush(Z_FINISH);
    deflateEnd(&z);
    write_chunk(file, "IEND", {});
}

QImage largest_entry(const QString& ico) {
    QImageReader reader(ico, "ico");
    QImage largest;
    for (int i = 0; i < reader.imageCount(); ++i) {
        reader.jumpToImage(i);
        const QImage entry = reader.read();
        if (entry.width() > largest.width()) largest = entry;
    }
    return largest.convertToFormat(QImage::Format_ARGB32);
}

struct Outcome {
    int exit_code;
    QString errors;
};

Outcome convert(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(TESSAVO_CONVERT),
                  arguments + QStringList{QStringLiteral("--timeout"), QStringLiteral("300")});
    if (!process.waitForFinished(600000)) return {-1, QStringLiteral("did not finish")};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

// 16384 x 16384 RGBA is 1 GiB decoded, the most a picture may take. Half-transparent, it
// takes the resize's premultiplied path. Granted exactly what the refusal says it needs, the
// helper, limited to the budget and its headroom, must finish it: a count that leaves out
// part of the decode, or a helper limit that does not follow the budget, fails here.
TEST(MemoryBudget, TheLargestPictureConvertsWithinWhatTheBudgetSaysItNeeds) {
    test::Sandbox box;
    const QString source = box.file("large.png");
    const uchar top[4] = {200, 100, 50, 128}, bottom[4] = {20, 180, 240, 255};
    write_two_colour_png(source, 16384, top, bottom);
    const QString out = box.file("out");

    const Outcome refused = convert(
        {source, QStringLiteral("-o"), out, QStringLiteral("--memory"), QStringLiteral("512")});
    EXPECT_EQ(refused.exit_code, 1);
    const QRegularExpressionMatch need =
        QRegularExpression(QRegularExpression::escape(source) +
                           QStringLiteral(": it needs (\\d+) MiB of memory, more than the "
                                          "budget of 512 MiB\n"))
            .match(refused.errors);
    ASSERT_TRUE(need.hasMatch()) << refused.errors.toStdString();
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/large.ico")));
    const int mib = need.captured(1).toInt();
    EXPECT_GE(mib, 1024) << "less than the picture itself";
    EXPECT_LE(mib, 1536) << "a 1536 MiB budget should take the largest picture to an icon";

    const Outcome granted = convert(
        {source, QStringLiteral("-o"), out, QStringLiteral("--memory"), QString::number(mib)});
    ASSERT_EQ(granted.exit_code, 0) << granted.errors.toStdString();
    const QImage icon = largest_entry(out + QStringLiteral("/large.ico"));
    ASSERT_EQ(icon.size(), QSize(256, 256));
    for (const auto& [y, colour] : {std::pair{32, top}, std::pair{224, bottom}}) {
        const QRgb pixel = icon.pixel(128, y);
        const int expected[4] = {colour[0], colour[1], colour[2], colour[3]};
        const int got[4] = {qRed(pixel), qGreen(pixel), qBlue(pixel), qAlpha(pixel)};
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[c], expected[c], 2) << "row " << y << ", channel " << c;
    }
}

// The resident memory of `root` and every process whose parent it is (the decode helpers and
// their zygote are the converter's children).
qint64 tree_resident_bytes(qint64 root) {
    qint64 total = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile status(QStringLiteral("/proc/%1/status").arg(entry));
        if (!status.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = status.readAll();
        const auto field = [&](const char* name) {
            const qsizetype at = text.indexOf(name);
            if (at < 0) return qint64(-1);
            const qsizetype from = at + qstrlen(name);
            return text.mid(from, text.indexOf('\n', from) - from)
                .simplified()
                .split(' ')
                .first()
                .toLongLong();
        };
        if (entry.toLongLong() == root || field("PPid:") == root)
            total += std::max<qint64>(field("VmRSS:"), 0) << 10;
    }
    return total;
}

// An SVG whose filter keeps `results` pictures of the whole canvas at once: memory that no
// declared picture size accounts for, filled as fast as memory can be written.
QByteArray filter_bomb(int side, int results) {
    QByteArray primitives;
    for (int i = 0; i < results; ++i)
        primitives += "<feFlood result=\"r" + QByteArray::number(i) + "\"/>";
    const QByteArray s = QByteArray::number(side);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + s + "\" height=\"" + s +
           "\"><filter id=\"f\">" + primitives + "</filter><rect width=\"" + s + "\" height=\"" +
           s + "\" filter=\"url(#f)\"/></svg>";
}

// --memory bounds the whole batch, whatever its files do: two decoders that each pass the
// budget on their own, beyond anything they declared, keep the process tree within the
// budget and a fixed margin, and each fails "out of memory".
TEST(MemoryBudget, DecodersThatPassTheBudgetUndeclaredAreEndedOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory and quarantine are not the decoders' own";
#endif
    test::Sandbox box;
    // 4000 x 4000 is 61 MiB a picture; 24 of them pass the budget twice over, per file.
    for (const char* name : {"in/bomb1.svg", "in/bomb2.svg"})
        box.write(name, filter_bomb(4000, 24));
    QProcess process;
    process.start(QStringLiteral(TESSAVO_CONVERT),
                  {box.file("in"), QStringLiteral("-o"), box.file("out"), QStringLiteral("-f"),
                   QStringLiteral("png"), QStringLiteral("-j"), QStringLiteral("2"),
                   QStringLiteral("--memory"), QStringLiteral("1024"), QStringLiteral("--timeout"),
                   QStringLiteral("600")});
    ASSERT_TRUE(process.waitForStarted());
    qint64 peak = 0;
    while (!process.waitForFinished(10))
        peak = std::max(peak, tree_resident_bytes(process.processId()));
    EXPECT_LT(peak, qint64(1536) << 20) << "peak " << (peak >> 20) << " MiB";
    EXPECT_EQ(process.exitCode(), 1);
    const QStringList errors =
        QString::fromUtf8(process.readAllStandardError()).trimmed().split(u'\n');
    ASSERT_EQ(errors.size(), 2) << errors.join(u'\n').toStdString();
    for (const QString& error : errors)
        EXPECT_TRUE(error.contains(QLatin1String(": out of memory: "))) << error.toStdString();
}

}  // namespace
}  // namespace tessavo
