// tessavo-convert killed or interrupted at random moments while it converts a folder of PNGs
// onto themselves: whatever moment the signal lands on, every file under an output name must
// still decode completely, and no temporary file may remain (but for the one a KILL can catch
// between the two steps of replacing a file).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <random>
#include <string>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include "support/fixtures.h"
#include "support/sandbox.h"

namespace tessavo {
namespace {

constexpr int kFiles = 200;
constexpr int kKills = 20;
const QSize kSize(160, 120);

// Noise compresses badly, so each file takes long enough to write that kills land mid-write.
QImage noisy_image(std::mt19937& random) {
    QImage image(kSize, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) row[x] = random() | 0xff000000u;
    }
    return image;
}

QProcess* start_convert(const QString& dir) {
    auto* process = new QProcess;
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(QStringLiteral(TESSAVO_CONVERT),
                   {dir, QStringLiteral("-f"), QStringLiteral("PNG")});
    process->waitForStarted();
    return process;
}

// A PNG is complete when its last chunk is IEND and the decoder reads it without error.
QString why_incomplete(const QString& path) {
    const QByteArray bytes = test::read_file(path);
    if (!bytes.endsWith(QByteArray::fromHex("0000000049454e44ae426082")))
        return QStringLiteral("does not end in IEND");
    QImageReader reader(path, "png");
    const QImage image = reader.read();
    if (image.isNull()) return reader.errorString();
    if (image.size() != kSize) return QStringLiteral("has another size");
    return {};
}

TEST(KillTest, EveryFileSurvivesAKillAtAnyMoment) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    test::Sandbox box;
    const QString dir = box.mkdir("pics");
    for (int i = 0; i < kFiles; ++i)
        box.write(QStringLiteral("pics/%1.png").arg(i, 3, 10, QLatin1Char('0')),
                  test::qt_encode(noisy_image(random), "PNG"));

    // One full run sets the window in which the kills fall.
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QProcess> full(start_convert(dir));
    ASSERT_TRUE(full->waitForFinished(300000));
    ASSERT_EQ(full->exitCode(), 0);
    const qint64 full_ms = timer.elapsed();

    std::uniform_int_distribution<qint64> moment(0, full_ms);
    for (int kill = 0; kill < kKills; ++kill) {
        std::unique_ptr<QProcess> process(start_convert(dir));
        // Through a pidfd: should the run end before the signal, its id may already belong to
        // another process (a decode helper of a test running beside this one).
        const int pidfd = int(syscall(SYS_pidfd_open, pid_t(process->processId()), 0));
        QThread::msleep(ulong(moment(random)));
        static constexpr int kSignals[] = {SIGKILL, SIGTERM, SIGINT};
        if (pidfd >= 0) {
            syscall(SYS_pidfd_send_signal, pidfd, kSignals[kill % 3], nullptr, 0);
            close(pidfd);
        }
        process->waitForFinished(30000);
        // A replaced file takes a named step between two system calls (link, then rename
        // over the old file); KILL cannot be caught, so one landing exactly there may leave
        // that name behind, the old and new files both whole. INT and TERM remove it.
        QStringList hidden =
            QDir(dir).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression("^\\."));
        if (kSignals[kill % 3] == SIGKILL)
            hidden = hidden.filter(QRegularExpression("^(?!\\.tsv[0-9a-f]{8}\\.part$)"));
        ASSERT_EQ(hidden, QStringList{}) << "left behind by signal " << kSignals[kill % 3];
        for (const QString& name :
             QDir(dir).entryList({QStringLiteral(".tsv*.part")}, QDir::Files | QDir::Hidden))
            QFile::remove(dir + u'/' + name);
        for (const QString& name : QDir(dir).entryList({QStringLiteral("*.png")}, QDir::Files)) {
            const QString why = why_incomplete(dir + u'/' + name);
            ASSERT_TRUE(why.isEmpty())
                << "kill " << kill << ": " << name.toStdString() << " " << why.toStdString();
        }
        ASSERT_EQ(QDir(dir).entryList({QStringLiteral("*.png")}, QDir::Files).size(), kFiles);
    }
}

}  // namespace
}  // namespace tessavo
