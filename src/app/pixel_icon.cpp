// The temporary folder is shared between users, so a fixed name in it may already hold a
// file planted by someone else, or a link pointing at a file of ours. The icon is created
// exclusively without following links, and an existing entry is only reused when it is a
// regular file owned by us: in a sticky temporary folder nobody else can then swap it.
#include "app/pixel_icon.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include "app/icon_converter_app.h"
#include "engine/errors.h"
#include "engine/writers/writers.h"

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#else
#include <QFileInfo>
#endif

namespace tessavo {

namespace {
QByteArray transparent_pixel_ico() {
    QImage pixel(1, 1, QImage::Format_ARGB32);
    pixel.fill(Qt::transparent);
    return encode_ico(pixel, IcoMode::Single);
}

#if defined(Q_OS_UNIX)
bool write_all(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        left -= written;
    }
    return true;
}

bool create_exclusively(const QByteArray& path, const QByteArray& bytes) {
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = write_all(fd, bytes);
    if (::close(fd) != 0 || !written) {
        // Our own half-written file: leave nothing that a later start would reuse.
        ::unlink(path.constData());
        return false;
    }
    return true;
}

bool is_own_regular_file(const QByteArray& path) {
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid == ::geteuid();
}
#endif
}  // namespace

QString pixel_icon_in(const QString& folder) {
    const QString path = QDir(folder).filePath(QStringLiteral("_iconconv_pixel.ico"));
    try {
#if defined(Q_OS_UNIX)
        const QByteArray native = QFile::encodeName(path);
        if (create_exclusively(native, transparent_pixel_ico())) return path;
        return errno == EEXIST && is_own_regular_file(native) ? path : QString();
#else
        // Each user has a temporary folder of their own here.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const QByteArray bytes = transparent_pixel_ico();
            if (file.write(bytes) == bytes.size() && file.flush()) return path;
            file.remove();
            return {};
        }
        const QFileInfo info(path);
        return info.isFile() && !info.isSymLink() ? path : QString();
#endif
    } catch (const Error&) {
        return {};  // no icon file: the caller makes one in memory
    }
}

QString IconConverterApp::_create_pixel_icon() {
    return pixel_icon_in(QDir::tempPath());
}

}  // namespace tessavo
