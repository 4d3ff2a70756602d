/*
 * Turns a fuzzer's raw bytes into forms other code can take: one scratch file, rewritten for each
 * input, and little-endian numbers cut from the front. start_qt runs first and aborts if the
 * scratch folder cannot be made. InputCursor keeps a position that take moves forward and rest
 * leaves alone.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tessavo::fuzz {
namespace {

QTemporaryDir& scratch_dir() {
    // tmpfs where there is one: every input goes through a file.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/tessavo-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/tessavo-fuzz-XXXXXX"));
    return dir;
}

}  // namespace

void start_qt(int* argc, char*** argv) {
    static QCoreApplication* app = new QCoreApplication(*argc, *argv);
    (void)app;
    if (!scratch_dir().isValid()) {
        std::fprintf(stderr, "cannot create a scratch folder\n");
        std::abort();
    }
}

QString scratch_file(const QByteArray& bytes, const char* extension) {
    const QString path = scratch_dir().filePath(QStringLiteral("input") + QLatin1String(extension));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
    return path;
}

uint32_t InputCursor::take(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
        // Past the end a byte reads as 0 and pos_ stays at size_, so rest() is then empty, not
        // negative in length. With only 0x34 left, take(2) gives 0x0034.
        const uint32_t byte = pos_ < size_ ? data_[pos_] : 0;
        if (pos_ < size_) ++pos_;
        value |= byte << (8 * i);
    }
    return value;
}

QByteArray InputCursor::rest() const {
    return QByteArray(reinterpret_cast<const char*>(data_ + pos_), qsizetype(size_ - pos_));
}

}  // namespace tessavo::fuzz
