/*
 * Builds files and folders for a test under one temporary directory; tree() hands each entry to
 * write() or mkdir(), which both resolve names through file().
 */
#include "support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tessavo::test {

Sandbox::Sandbox() : dir_(QDir::tempPath() + QStringLiteral("/tessavo-test-XXXXXX")) {}

QString Sandbox::file(const QString& relative) const {
    return dir_.filePath(relative);
}

QString Sandbox::write(const QString& relative, const QByteArray& bytes) const {
    const QString path = file(relative);
    // QFile creates no folders, so without this a nested path would fail to open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    if (out.open(QIODevice::WriteOnly)) out.write(bytes);
    return path;
}

QString Sandbox::mkdir(const QString& relative) const {
    const QString path = file(relative);
    QDir().mkpath(path);
    return path;
}

void Sandbox::tree(std::initializer_list<const char*> paths) const {
    for (const char* p : paths) {
        const QString relative = QString::fromUtf8(p);
        // "a/b/" makes a folder b, while "a/b" makes a one-byte file b inside a.
        if (relative.endsWith(u'/'))
            mkdir(relative);
        else
            write(relative, QByteArray("x"));
    }
}

}  // namespace tessavo::test
