// The decode helper's two boundaries: what the sandbox forbids, and what the client accepts
// from a helper that may have been taken over.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QBuffer>
#include <QDataStream>
#include <QProcess>

#include "decode/image_transfer.h"
#include "engine/errors.h"
#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using namespace decode;

TEST(Sandbox, TheHelperCannotReadOutsideItsFolderWriteConnectRunOrSignal) {
    test::Sandbox box;
    const QString folder = box.mkdir("sources");
    const QString outside = box.write("secret.txt", "secret");
    // Left open and inheritable, as a shell's `7<file` would be.
    const int inherited = open(QFile::encodeName(outside).constData(), O_RDONLY);
    ASSERT_GE(inherited, 0);
    QProcess helper;
    helper.start(QStringLiteral(TESSAVO_DECODE),
                 {QStringLiteral("--check-sandbox"), folder, outside});
    const bool finished = helper.waitForFinished(30000);
    close(inherited);
    ASSERT_TRUE(finished);
    const QStringList lines =
        QString::fromUtf8(helper.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0], QStringLiteral("sandbox: complete"));
    QStringList tried;
    for (const QString& line : lines.mid(1)) {
        EXPECT_TRUE(line.endsWith(QLatin1String(": blocked"))) << line.toStdString();
        tried << line.section(u':', 0, 0);
    }
    for (const char* what : {"read outside the folder",
                             "create a file in the folder",
                             "open a network socket",
                             "set up io_uring",
                             "run a program",
                             "signal the parent",
                             "queue a signal to the parent",
                             "queue a signal to the parent's thread",
                             "change a file's mode",
                             "change a file's owner",
                             "change a file's times",
                             "set an extended attribute",
                             "remove a file",
                             "rename a file",
                             "link a file",
                             "make a device node",
                             "mount a file system",
                             "load a BPF program",
                             "open a performance counter",
                             "create a userfaultfd",
                             "use the key store",
                             "advise another process's memory",
                             "change the personality",
                             "enter a namespace",
                             "leave its namespaces",
                             "use an inherited descriptor",
                             "keep capabilities"})
        EXPECT_TRUE(tried.contains(QLatin1String(what))) << what;
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/.tessavo-sandbox-check")));
}

// Describes one image the way a helper does, with fields the test may falsify.
QByteArray description(qint32 width, qint32 height, qint32 format, qint64 bytes_per_line,
                       qint64 offset, const QList<QRgb>& colors = {}) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(1) << width << height << qint32(format) << bytes_per_line << offset << colors
        << QByteArray();
    return bytes;
}

int memfd_of(qint64 size, bool sealed) {
    const int fd = memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (ftruncate(fd, size) != 0) return -1;
    if (sealed) fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    return fd;
}

TEST(ImageTransfer, PixelsArriveAsSent) {
    QImage indexed(7, 5, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(1, 2, 3), qRgba(4, 5, 6, 0), qRgb(7, 8, 9)});
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) indexed.setPixel(x, y, uint((x + y) % 3));
    // One picture small enough to travel in the message, one that takes a memfd.
    for (const QImage& large :
         {test::gradient_image(33, 17, 100), test::gradient_image(300, 200, 100)}) {
        const std::vector<QImage> sent = {large, indexed};
        QByteArray described;
        QDataStream out(&described, QIODevice::WriteOnly);
        const int fd = write_images(sent, out);
        QDataStream in(described);
        const std::vector<QImage> received = read_images(fd, in);
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0], sent[0]);
        EXPECT_EQ(received[1], sent[1]);
        EXPECT_EQ(received[1].colorTable(), indexed.colorTable());
    }
}

struct BadResult {
    const char* name;
    bool sealed;
    qint64 memfd_size;
    qint32 width, height;
    qint32 format;  // a QImage::Format, or a value that is none
    qint64 bytes_per_line, offset;
    int bad_index;  // an Indexed8 pixel past the colour table, or -1
};

class InconsistentResult : public ::testing::TestWithParam<BadResult> {};

TEST_P(InconsistentResult, IsRefusedBeforeAnyPixelIsRead) {
    const BadResult& c = GetParam();
    const int fd = memfd_of(c.memfd_size, c.sealed);
    ASSERT_GE(fd, 0);
    if (c.bad_index >= 0) {
        const char pixel = char(c.bad_index);
        ASSERT_EQ(pwrite(fd, &pixel, 1, c.offset), 1);
    }
    const QList<QRgb> colors = c.format == QImage::Format_Indexed8
                                   ? QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}
                                   : QList<QRgb>{};
    QDataStream in(description(c.width, c.height, c.format, c.bytes_per_line, c.offset, colors));
    EXPECT_THROW(read_images(fd, in), Error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InconsistentResult,
    ::testing::Values(
        // Without a shrink seal the helper could cut the memfd under the client's reads.
        BadResult{"unsealed", false, 4096, 16, 16, QImage::Format_ARGB32, 64, 0, -1},
        BadResult{"rows_past_the_end", true, 4096, 16, 17, QImage::Format_ARGB32, 256, 0, -1},
        BadResult{"offset_past_the_end", true, 8192, 16, 16, QImage::Format_ARGB32, 64, 8192, -1},
        BadResult{"unaligned_offset", true, 8192, 16, 16, QImage::Format_ARGB32, 64, 100, -1},
        BadResult{"rows_too_short", true, 4096, 16, 16, QImage::Format_ARGB32, 60, 0, -1},
        BadResult{"invalid_format", true, 4096, 16, 16, 999, 64, 0, -1},
        BadResult{"index_past_the_colour_table", true, 4096, 16, 16, QImage::Format_Indexed8, 16, 0,
                  200}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessavo
