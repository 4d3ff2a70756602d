// The decode helper's boundaries: what the sandbox forbids, what the client accepts from a
// helper that may have been taken over, and what one file's picture may show of another's.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <utility>
#include <vector>

#include <QBuffer>
#include <QDataStream>
#include <QProcess>

#include "decode/decode_client.h"
#include "decode/image_transfer.h"
#include "decode/messages.h"
#include "decode/sandbox.h"
#include "engine/errors.h"
#include "engine/load_image.h"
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
    EXPECT_TRUE(lines.contains(QStringLiteral("signal itself: allowed")));
    QStringList tried;
    for (const QString& line : lines.mid(1)) {
        if (line.startsWith(QLatin1String("signal itself:"))) continue;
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
    // One picture small enough to travel in the message, one read out of a memfd, and one
    // large enough to be mapped.
    for (const QImage& large :
         {test::gradient_image(33, 17, 100), test::gradient_image(300, 200, 100),
          test::gradient_image(1600, 1400, 100)}) {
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

// The system call filter alone: where Landlock also keeps signals inside the sandbox (ABI 6),
// the test above passes whatever the filter does about them.
TEST(Sandbox, TheCallFilterLetsAHelperSignalOnlyItself) {
    prepare_sandbox();  // no allocation after the fork
    const pid_t parent = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !filter_system_calls().isEmpty())
            _exit(100);
        const auto refused = [](long result, int error) { return result < 0 && errno == error; };
        int wrong = 0;
        wrong |= !refused(kill(parent, 0), EPERM) << 0;
        wrong |= !refused(syscall(SYS_tgkill, parent, parent, 0), EPERM) << 1;
        wrong |= !refused(syscall(SYS_rt_sigqueueinfo, parent, 0, nullptr), EPERM) << 2;
        wrong |= (kill(getpid(), 0) != 0) << 3;
        wrong |= (syscall(SYS_tgkill, getpid(), gettid(), 0) != 0) << 4;
        wrong |= !refused(socket(AF_UNIX, SOCK_STREAM, 0), EACCES) << 5;
        wrong |= !refused(open("/dev/null", O_WRONLY), EACCES) << 6;
        _exit(wrong);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bits: what the filter got wrong";
}

// The codecs' libraries are not linked, so that a start does not load them and what they
// link: libavif, libheif and libjxl are opened by the helper on its first such file, inside
// the sandbox, even after it has decoded other kinds (the folder's PNG); libtiff, libwebp and
// libwebpmux by the program that writes TIFF or WebP. The programs export the stand-ins
// of those names, so Qt's TIFF and WebP readers in the helper go through them too. exiv2 is
// a module of our own that a helper loads when a file's metadata is kept.
TEST(Sandbox, TheProgramsOpenTheCodecsTheyLoadOnDemand) {
    for (const char* program : {TESSAVO_DECODE, TESSAVO_CONVERT}) {
        QProcess readelf;
        readelf.start(QStringLiteral("readelf"),
                      {QStringLiteral("-d"), QString::fromUtf8(program)});
        ASSERT_TRUE(readelf.waitForFinished(30000));
        const QString dynamic = QString::fromUtf8(readelf.readAllStandardOutput());
        ASSERT_TRUE(dynamic.contains(QLatin1String("(NEEDED)"))) << program;
        // "libwebp" covers libwebpmux as well.
        for (const char* library :
             {"libavif", "libheif", "libjxl", "libtiff", "libwebp", "libexiv2"})
            EXPECT_FALSE(dynamic.contains(QLatin1String(library))) << program << ": " << library;
    }
    test::Sandbox box;
    decode_for_preview(
        box.write("first.png", test::qt_encode(test::solid_image(8, 8, Qt::red), "PNG")));
    const QString modern = QStringLiteral(TESSAVO_TEST_DATA "/modern/");
    const QImage gradient = test::gradient_image(24, 16);
    const std::vector<std::pair<const char*, QByteArray>> sources = {
        {"opaque.heic", test::read_file(modern + "opaque.heic")},
        {"alpha.jxl", test::read_file(modern + "alpha.jxl")},
        {"deep.heic", test::read_file(modern + "deep.heic")},
        {"deep.jxl", test::read_file(modern + "deep.jxl")},
        {"gradient.tif", test::qt_encode(gradient, "TIFF")},
        {"gradient.webp", test::qt_encode(gradient, "WEBP", 100)},
    };
    for (const auto& [name, bytes] : sources) {
        const QString path = box.write(name, bytes);
        const QImage in_helper = decode_for_preview(path).convertToFormat(QImage::Format_ARGB32);
        const QImage here = open_for_preview(path).convertToFormat(QImage::Format_ARGB32);
        EXPECT_FALSE(in_helper.isNull()) << name;
        EXPECT_EQ(in_helper, here) << name;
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

// Each message read back as written, and every message a helper could twist refused: the
// client reads Admit and Result from a helper that may have been taken over.
TEST(Messages, ReadBackAsWritten) {
    ConvertOptions options;
    options.quality = 41;
    options.icon_sizes = {16, 48};
    const auto prepare = PrepareRequest::read(PrepareRequest{"/a/b.png", "ICO", options}.write());
    ASSERT_TRUE(prepare);
    EXPECT_EQ(prepare->path, "/a/b.png");
    EXPECT_EQ(prepare->format, "ICO");
    EXPECT_EQ(prepare->options.quality, 41);
    EXPECT_EQ(prepare->options.icon_sizes, (std::vector<int>{16, 48}));
    const auto first = FirstPictureRequest::read(FirstPictureRequest{"/c", QSize(30, 20)}.write());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->box, QSize(30, 20));
    const auto start = StartHelper::read(StartHelper{"/r", 900, 120, 4096}.write());
    ASSERT_TRUE(start);
    EXPECT_EQ(start->memory_mib, 900);
    EXPECT_EQ(start->cpu_seconds, 120);
    EXPECT_EQ(start->free_bytes, 4096);
    EXPECT_EQ(Admit::read(Admit{77}.write())->bytes, 77);
    EXPECT_EQ(Admitted::read(Admitted{Reason::text(QStringLiteral("no room"))}.write())->refusal,
              Reason::text(QStringLiteral("no room")));
    const OutputMetadata metadata{"blocks", QByteArray(12, 'e'), {8, 14}};
    const auto result = Result::read(Result{{}, "pixels", metadata, QSize(5, 6), {}}.write());
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
    EXPECT_EQ(result->described, "pixels");
    EXPECT_EQ(result->metadata.blocks, "blocks");
    EXPECT_EQ(result->metadata.tiff_entries, QByteArray(12, 'e'));
    EXPECT_EQ(result->metadata.tiff_offsets, (QList<quint32>{8, 14}));
    EXPECT_EQ(result->source_size, QSize(5, 6));
    const Reason crashed(Failure::DecoderCrashed, {QStringLiteral("6")});
    EXPECT_EQ(Result::read(Result{crashed, {}, {}, {}, {}}.write())->error, crashed);
}

struct BadMessage {
    const char* name;
    QByteArray bytes;
    bool (*accepted)(const QByteArray&);
};

template <typename Message>
bool reads(const QByteArray& bytes) {
    return Message::read(bytes).has_value();
}

class MalformedMessage : public ::testing::TestWithParam<BadMessage> {};

TEST_P(MalformedMessage, IsRefused) {
    EXPECT_FALSE(GetParam().accepted(GetParam().bytes));
}

QByteArray with_trailing_byte(QByteArray bytes) {
    return bytes.append('\0');
}

Reason broken() {
    return Reason(Failure::DecoderCrashed, {QStringLiteral("6")});
}

// A failed result whose reason's first kind is `kind`: the kind follows the message's own
// kind and the count of parts.
QByteArray result_with_kind(qint32 kind) {
    QByteArray bytes = Result{broken(), {}, {}, {}, {}}.write();
    QDataStream patch(&bytes, QIODevice::ReadWrite);
    patch.device()->seek(8);
    patch << kind;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedMessage,
    ::testing::Values(
        BadMessage{"admit_of_nothing", Admit{0}.write(), reads<Admit>},
        BadMessage{"admit_of_less_than_nothing", Admit{-4096}.write(), reads<Admit>},
        BadMessage{"admit_cut_short", Admit{5}.write().chopped(1), reads<Admit>},
        BadMessage{"admit_with_more_after_it", with_trailing_byte(Admit{5}.write()), reads<Admit>},
        BadMessage{"result_read_as_admit", Result{}.write(), reads<Admit>},
        BadMessage{"error_with_pixels", Result{broken(), "pixels", {}, {}, {}}.write(),
                   reads<Result>},
        BadMessage{"error_with_metadata", Result{broken(), {}, {"exif", {}, {}}, {}, {}}.write(),
                   reads<Result>},
        BadMessage{"metadata_too_large",
                   Result{{}, {}, {QByteArray(MAX_METADATA_BYTES, 'e'), "x", {}}, {}, {}}.write(),
                   reads<Result>},
        BadMessage{"error_with_entries", Result{broken(), {}, {}, {}, "entries"}.write(),
                   reads<Result>},
        BadMessage{"negative_source_size", Result{{}, {}, {}, QSize(-5, 3), {}}.write(),
                   reads<Result>},
        BadMessage{"no_helper_started", HelperStarted{0}.write(), reads<HelperStarted>},
        BadMessage{"negative_memory_limit", StartHelper{"/", -1, 1, 1}.write(), reads<StartHelper>},
        BadMessage{"empty", QByteArray(), reads<Result>},
        BadMessage{"reason_of_an_unknown_kind", result_with_kind(qint32(Failure::Count)),
                   reads<Result>},
        BadMessage{"reason_of_a_negative_kind", result_with_kind(-1), reads<Result>},
        BadMessage{"reason_with_too_few_arguments",
                   result_with_kind(qint32(Failure::ImageHasNoPixels)), reads<Result>},
        BadMessage{"reason_with_too_many_arguments",
                   result_with_kind(qint32(Failure::DecoderStopped)), reads<Result>}),
    [](const auto& row) { return std::string(row.param.name); });

// An RLE bitmap as the codes say: `codes` after a header and a palette in which index i is
// (i, 255 - i, 99). Layout (little-endian): "BM", file size (4), 0 (4), pixel offset (4);
// header size 40 (4), width (4), height (4), planes 1 (2), bits (2), compression 1 for
// RLE8 or 2 for RLE4 (4), data size (4), resolution (8), colours (4), important (4); then
// the palette, B, G, R, 0 an entry; then the codes.
QByteArray rle_bitmap(int bits, qint32 width, qint32 height, const QByteArray& codes) {
    const int colours = 1 << bits;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 offset = 14 + 40 + 4 * colours;
    out.writeRawData("BM", 2);
    out << quint32(offset + codes.size()) << quint32(0) << offset;
    out << quint32(40) << width << height << quint16(1) << quint16(bits)
        << quint32(bits == 8 ? 1 : 2) << quint32(codes.size()) << qint32(2835) << qint32(2835)
        << quint32(colours) << quint32(0);
    for (int i = 0; i < colours; ++i)
        out << quint8(99) << quint8(255 - i) << quint8(i) << quint8(0);
    out.writeRawData(codes.constData(), int(codes.size()));
    return bytes;
}

QRgb palette_colour(int index) {
    return qRgb(index, 255 - index, 99);
}

struct RleCase {
    const char* name;
    int bits;
    qint32 width, height;
    const char* codes;  // hex
    // The pixels the codes write, "x,y=index" with y counted from the top; every other pixel
    // is index 0. Empty with `error` set: the file must fail with it.
    std::vector<std::array<int, 3>> written;
    const char* error;
};

void PrintTo(const RleCase& c, std::ostream* out) {
    *out << c.name;
}

class RleLeftovers : public ::testing::TestWithParam<RleCase> {};

// Qt's BMP reader leaves the pixels RLE codes skip or never reach as it found them, and a
// helper reuses the memory of the pictures it has freed. A picture of one flat colour decoded
// just before in the same helper must not show through, in any of four copies of the file.
TEST_P(RleLeftovers, ShowNothingOfThePictureDecodedBefore) {
    const RleCase& c = GetParam();
    test::Sandbox box;
    const QImage before = test::solid_image(c.width, c.height, QColor(0x5a, 0xc3, 0x17));
    const QString before_path = box.write("before.png", test::qt_encode(before, "PNG"));
    const QByteArray file = rle_bitmap(c.bits, c.width, c.height, QByteArray::fromHex(c.codes));
    QImage expected(c.width, c.height, QImage::Format_ARGB32);
    expected.fill(palette_colour(0));
    for (const auto& [x, y, index] : c.written) expected.setPixel(x, y, palette_colour(index));
    for (int copy = 0; copy < 4; ++copy) {
        if (copy == 0 || !c.error) {
            ASSERT_EQ(decode_for_preview(before_path).pixel(0, 0), before.pixel(0, 0));
        }
        const QString path = box.write(QStringLiteral("rle%1.bmp").arg(copy), file);
        if (c.error) {
            try {
                decode_for_preview(path);
                ADD_FAILURE() << "copy " << copy << " decoded";
            } catch (const Error& e) {
                EXPECT_EQ(e.message(), path + QLatin1String(": ") + QLatin1String(c.error));
            }
            continue;
        }
        const QImage decoded = decode_for_preview(path).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(decoded.size(), expected.size());
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) wrong += decoded.pixel(x, y) != expected.pixel(x, y);
        EXPECT_EQ(wrong, 0) << "copy " << copy << ": pixels other than the codes say";
    }
}

constexpr char kDamaged[] = "truncated or corrupt image data";

INSTANTIATE_TEST_SUITE_P(
    Cases, RleLeftovers,
    ::testing::Values(
        // 3 pixels of 5 on the bottom row, a move 10 right and 2 up, 2 of 7, the end.
        RleCase{"rle8_delta_then_end",
                8,
                1500,
                1000,
                "0305"
                "0002"
                "0a02"
                "0207"
                "0001",
                {{0, 999, 5}, {1, 999, 5}, {2, 999, 5}, {13, 997, 7}, {14, 997, 7}},
                nullptr},
        // A row end, then 3 pixels as they are (5, 6, 7; padded to an even count), the end.
        RleCase{"rle8_absolute_after_row_end",
                8,
                700,
                900,
                "0000"
                "0003"
                "05060700"
                "0001",
                {{0, 898, 5}, {1, 898, 6}, {2, 898, 7}},
                nullptr},
        // 4 pixels alternating 2 and 9, a move 3 right and 1 up, 3 pixels as they are
        // (1, 4, 6; two bytes, padded to four), the end.
        RleCase{"rle4_delta_then_end",
                4,
                1200,
                800,
                "0429"
                "0002"
                "0301"
                "0003"
                "1460"
                "0000"
                "0001",
                {{0, 799, 2},
                 {1, 799, 9},
                 {2, 799, 2},
                 {3, 799, 9},
                 {7, 798, 1},
                 {8, 798, 4},
                 {9, 798, 6}},
                nullptr},
        // Every row but the last written in full: the data simply ends.
        RleCase{"rle8_without_end_code",
                8,
                4,
                3,
                "0402"
                "0000"
                "0402"
                "0000"
                "0402",
                {{0, 0, 2},
                 {1, 0, 2},
                 {2, 0, 2},
                 {3, 0, 2},
                 {0, 1, 2},
                 {1, 1, 2},
                 {2, 1, 2},
                 {3, 1, 2},
                 {0, 2, 2},
                 {1, 2, 2},
                 {2, 2, 2},
                 {3, 2, 2}},
                nullptr},
        // A 1080-byte file declaring 7680 x 1200 whose data is one row end.
        RleCase{"rle8_data_ends_at_once", 8, 7680, 1200, "0000", {}, kDamaged},
        RleCase{"rle8_ends_inside_a_run",
                8,
                300,
                200,
                "0a05"
                "00",
                {},
                kDamaged},
        RleCase{"rle4_ends_inside_absolute_pixels",
                4,
                300,
                200,
                "0008"
                "1234",
                {},
                kDamaged},
        RleCase{"rle8_ends_inside_a_move",
                8,
                300,
                200,
                "0002"
                "05",
                {},
                kDamaged}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessavo
