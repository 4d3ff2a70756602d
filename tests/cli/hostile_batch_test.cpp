// A folder of good pictures with hostile files among them, converted by tessavo-convert as a
// user would: every hostile file is one counted failure (or a correct output) with a reason
// naming it, every good file converts, the summary comes, and nothing hangs.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

using test::Sandbox;

constexpr int kGoodFiles = 5;

QByteArray svg(int size, const QByteArray& body) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           "width=\"" +
           QByteArray::number(size) + "\" height=\"" + QByteArray::number(size) + "\">" + body +
           "</svg>";
}

QByteArray filtered_square(int size, const QByteArray& filter) {
    return svg(size, "<filter id=\"f\">" + filter + "</filter><rect width=\"" +
                         QByteArray::number(size) + "\" height=\"" + QByteArray::number(size) +
                         "\" filter=\"url(#f)\"/>");
}

void put_le(QByteArray& bytes, int at, quint32 value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xff);
}

// A 54-byte BMP header declaring width x height pixels of 24 bits, and no pixels.
QByteArray bmp_header(quint32 width, quint32 height) {
    QByteArray bytes(54, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    put_le(bytes, 2, 54, 4);
    put_le(bytes, 10, 54, 4);
    put_le(bytes, 14, 40, 4);
    put_le(bytes, 18, width, 4);
    put_le(bytes, 22, height, 4);
    put_le(bytes, 26, 1, 2);
    put_le(bytes, 28, 24, 2);
    return bytes;
}

// An ICO whose `entries` directory entries all point at one PNG of 1024 x 1024 transparent
// pixels: cheap to store, costly to decode again and again.
QByteArray ico_of_one_costly_png(int entries) {
    QImage zeros(1024, 1024, QImage::Format_ARGB32);
    zeros.fill(0);
    const QByteArray png = test::qt_encode(zeros, "PNG");
    QByteArray bytes(6 + 16 * entries, '\0');
    put_le(bytes, 2, 1, 2);
    put_le(bytes, 4, quint32(entries), 2);
    for (int i = 0; i < entries; ++i) {
        const int at = 6 + 16 * i;
        put_le(bytes, at + 4, 1, 2);
        put_le(bytes, at + 6, 32, 2);
        put_le(bytes, at + 8, quint32(png.size()), 4);
        put_le(bytes, at + 12, quint32(bytes.size()), 4);
    }
    return bytes + png;
}

// A 1 x 1 GIF.
const QByteArray kTinyGif = QByteArray::fromHex(
    "47494638396101000100800000ffffff00000021f90401000000002c00000000010001000002024401003b");

struct Expectation {
    const char* name;
    const char* reason;  // in the file's line on stderr; nullptr: it must convert
};

TEST(HostileBatch, EachHostileFileFailsAloneAndTheRestConverts) {
    Sandbox box;
    const QString in = box.mkdir("in");
    for (int i = 0; i < kGoodFiles; ++i)
        box.write(QStringLiteral("in/good%1.png").arg(i),
                  test::qt_encode(test::gradient_image(40, 30), "PNG"));

    // Without -s a PNG keeps the source's own size: vectors are drawn at their declared size.
    box.write("in/crash.svg", svg(256, "<text font-size=\"1e9\" y=\"16\">W</text>"));
    ASSERT_EQ(mkfifo(QFile::encodeName(box.file("in/pipe.png")).constData(), 0600), 0);
    box.write("in/fifo.svg",
              svg(16, "<image xlink:href=\"pipe.png\" width=\"16\" height=\"16\"/>"));
    box.write("in/blur.svg", filtered_square(16000, "<feGaussianBlur stdDeviation=\"2000\"/>"));
    box.write("in/many_entries.ico", ico_of_one_costly_png(2000));
    for (const char* name : {"in/huge1.bmp", "in/huge2.bmp", "in/huge3.bmp", "in/huge4.bmp"})
        box.write(name, bmp_header(16384, 16384));
    {
        const QString gif = box.write("in/padded.gif", kTinyGif);
        QFile file(gif);
        ASSERT_TRUE(file.resize(qint64(3) << 30));  // sparse: the zeros take no disk
    }
    const QImage photo = test::gradient_image(300, 200, 255);
    const QByteArray jpeg = test::qt_encode(photo, "JPEG"), bmp = test::qt_encode(photo, "BMP");
    box.write("in/cut.jpg", jpeg.left(jpeg.size() / 2));
    box.write("in/half.bmp", bmp.left(bmp.size() / 2));  // not cut.*: that would share cut.png
    // 83 three-byte characters and "ab": with ".png", 255 bytes, the most a name may have.
    const QString long_stem = QString(83, QChar(0x56fe)) + QStringLiteral("ab");
    box.write("in/" + long_stem + ".png", test::qt_encode(test::gradient_image(20, 20), "PNG"));

    const std::vector<Expectation> expected = {
        {"crash.svg", "the decoder crashed (signal 6)"},
        {"fifo.svg", nullptr},
        {"blur.svg", "it needs 2930 MiB of memory, more than the budget of 256 MiB"},
        {"many_entries.ico", nullptr},
        {"huge1.bmp", "it needs 3072 MiB of memory, more than the budget of 256 MiB"},
        {"huge4.bmp", "it needs 3072 MiB of memory, more than the budget of 256 MiB"},
        {"padded.gif", nullptr},
        {"cut.jpg", "truncated or corrupt image data"},
        {"half.bmp", "truncated or corrupt image data"},
    };

    QProcess convert;
    convert.start(QStringLiteral(TESSAVO_CONVERT),
                  {in, QStringLiteral("-f"), QStringLiteral("png"), QStringLiteral("-o"),
                   box.file("out"), QStringLiteral("--timeout"), QStringLiteral("4"),
                   QStringLiteral("--memory"), QStringLiteral("256")});
    ASSERT_TRUE(convert.waitForFinished(120000)) << "the batch did not end";
    const QStringList lines =
        QString::fromUtf8(convert.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    const QString summary = QString::fromUtf8(convert.readAllStandardOutput()).trimmed();
    EXPECT_EQ(convert.exitCode(), 1);

    const int sources = kGoodFiles + 12;
    EXPECT_EQ(summary.left(summary.indexOf(QStringLiteral("，耗时"))),
              QStringLiteral("✅ 完成！成功 %1 个，失败 %2 个")
                  .arg(kGoodFiles + 4)
                  .arg(sources - kGoodFiles - 4));
    // One line per file: no decoder's own warnings in between.
    EXPECT_EQ(lines.size(), sources) << lines.join(u'\n').toStdString();
    for (const Expectation& e : expected) {
        SCOPED_TRACE(e.name);
        const QString path = in + u'/' + QLatin1String(e.name);
        const QStringList line =
            lines.filter(path + (e.reason ? QStringLiteral(": ") : QStringLiteral(" -> ")));
        ASSERT_EQ(line.size(), 1) << lines.join(u'\n').toStdString();
        if (e.reason) {
            EXPECT_TRUE(line.first().endsWith(QLatin1String(e.reason)))
                << line.first().toStdString();
        }
    }
    QStringList outputs =
        QDir(box.file("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (int i = 0; i < kGoodFiles; ++i)
        EXPECT_TRUE(outputs.removeOne(QStringLiteral("good%1.png").arg(i)));
    EXPECT_TRUE(outputs.removeOne(long_stem + ".png"));
    for (const char* name : {"fifo.png", "many_entries.png", "padded.png"}) {
        EXPECT_TRUE(outputs.removeOne(QLatin1String(name))) << name;
        EXPECT_FALSE(QImageReader(box.file("out/") + name).read().isNull()) << name;
    }
    EXPECT_EQ(outputs, QStringList{}) << "nothing else, no temporary file";
}

// Starts converting, in `box`, an SVG whose filter takes far longer than a test waits;
// returns its path.
QString start_slow_decode(const Sandbox& box, QProcess& convert, const QStringList& options = {}) {
    const QString svg_file =
        box.write("in/morphology.svg", filtered_square(2000, "<feMorphology radius=\"1000\"/>"));
    convert.start(QStringLiteral(TESSAVO_CONVERT),
                  QStringList{svg_file, QStringLiteral("-f"), QStringLiteral("png"),
                              QStringLiteral("-s"), QStringLiteral("8000x8000")} +
                      options);
    return svg_file;
}

// A filter whose work grows with the canvas, drawn at a large size, runs past the timeout:
// its helper is killed and replaced, and the file is one failure.
TEST(HostileBatch, ADecoderThatRunsPastTheTimeoutFailsItsFile) {
    Sandbox box;
    QProcess convert;
    const QString svg_file =
        start_slow_decode(box, convert, {QStringLiteral("--timeout"), QStringLiteral("3")});
    ASSERT_TRUE(convert.waitForFinished(60000)) << "the conversion did not end";
    EXPECT_EQ(convert.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(convert.readAllStandardError()).trimmed(),
              svg_file + QStringLiteral(": took more than 3 s of processor time"));
    EXPECT_EQ(QDir(box.file("in")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"morphology.svg"});
}

// The decode helpers of the process ids in /proc whose parent is `parent`.
QList<qint64> helpers_of(qint64 parent) {
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = test::read_file(QStringLiteral("/proc/%1/stat").arg(entry));
        // pid (comm) state ppid ...: the name may hold spaces, so read after its last ')'.
        const QList<QByteArray> after = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (stat.contains("(tessavo-decode)") && after.size() > 1 &&
            after[1].toLongLong() == parent)
            found << entry.toLongLong();
    }
    return found;
}

bool running(qint64 pid) {
    const QByteArray stat = test::read_file(QStringLiteral("/proc/%1/stat").arg(pid));
    return !stat.isEmpty() && stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
}

bool sandboxed(qint64 pid) {
    return test::read_file(QStringLiteral("/proc/%1/status").arg(pid)).contains("Seccomp:\t2");
}

// Starts converting `files` blurred squares one at a time with the timeout `timeout` (in
// seconds), and stops the decode helper as soon as it is there: a helper kept from the
// processor, as by a busy machine, or one that sleeps. Returns its id, or 0.
qint64 start_and_stop_helper(const Sandbox& box, QProcess& convert, int files, int timeout) {
    for (int i = 0; i < files; ++i)
        box.write(QStringLiteral("in/blur%1.svg").arg(i),
                  filtered_square(1000, "<feGaussianBlur stdDeviation=\"30\"/>"));
    convert.start(QStringLiteral(TESSAVO_CONVERT),
                  {box.file("in"), QStringLiteral("-o"), box.file("out"), QStringLiteral("-f"),
                   QStringLiteral("png"), QStringLiteral("-j"), QStringLiteral("1"),
                   QStringLiteral("--timeout"), QString::number(timeout)});
    if (!convert.waitForStarted()) return 0;
    for (int wait = 0; wait < 500; ++wait) {
        // The zygote is not sandboxed; the helpers it forks are, before their first file.
        for (const qint64 pid : helpers_of(convert.processId())) {
            if (!sandboxed(pid)) continue;
            ::kill(pid_t(pid), SIGSTOP);
            return pid;
        }
        QThread::msleep(10);
    }
    return 0;
}

// The timeout counts the processor time a decode takes, not the time it waits for the
// processor: a file that converts alone converts in a busy batch too.
TEST(HostileBatch, AHelperKeptFromTheProcessorDoesNotTimeOut) {
    Sandbox box;
    QProcess convert;
    const qint64 helper = start_and_stop_helper(box, convert, 4, 2);
    ASSERT_NE(helper, 0) << "no helper started";
    QThread::msleep(5000);  // well past the timeout, by the clock
    ::kill(pid_t(helper), SIGCONT);
    ASSERT_TRUE(convert.waitForFinished(60000)) << "the conversion did not end";
    EXPECT_EQ(convert.exitCode(), 0) << convert.readAllStandardError().toStdString();
    EXPECT_EQ(QDir(box.file("out")).entryList(QDir::Files).size(), 4);
}

// A helper that uses no processor time and never answers is ended by the clock, at five
// times the timeout; the next file gets a new helper.
TEST(HostileBatch, AHelperThatNeverAnswersIsEndedByTheClock) {
    Sandbox box;
    QProcess convert;
    ASSERT_NE(start_and_stop_helper(box, convert, 2, 1), 0) << "no helper started";
    ASSERT_TRUE(convert.waitForFinished(60000)) << "the conversion did not end";
    EXPECT_EQ(convert.exitCode(), 1);
    const QStringList errors = QString::fromUtf8(convert.readAllStandardError())
                                   .trimmed()
                                   .split(u'\n')
                                   .filter(QRegularExpression(QStringLiteral("^(?!.* -> )")));
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors.first().endsWith(QLatin1String(": took longer than 5 s")))
        << errors.first().toStdString();
    EXPECT_EQ(QDir(box.file("out")).entryList(QDir::Files).size(), 1);
}

// A converter killed outright cannot end its helpers itself: they must end with it, not run
// on to their processor limit holding their memory.
TEST(HostileBatch, HelpersEndWithAKilledConverter) {
    Sandbox box;
    QProcess convert;
    start_slow_decode(box, convert);
    ASSERT_TRUE(convert.waitForStarted());
    QList<qint64> helpers;
    for (int wait = 0; wait < 100 && helpers.size() < 2; ++wait) {  // the zygote and a helper
        QThread::msleep(50);
        helpers = helpers_of(convert.processId());
    }
    ASSERT_EQ(helpers.size(), 2) << "no helper started";
    QThread::msleep(300);  // well into the decode
    ::kill(pid_t(convert.processId()), SIGKILL);
    convert.waitForFinished(10000);
    QThread::msleep(1000);
    for (const qint64 pid : helpers) EXPECT_FALSE(running(pid)) << "helper " << pid;
}

}  // namespace
}  // namespace tessavo
