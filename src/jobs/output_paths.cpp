#include "jobs/output_paths.h"

#include <QDir>
#include <QFileInfo>

#include "engine/errors.h"
#include "engine/formats.h"

namespace tessavo {

QString output_path(const QString& dest_dir, const QString& source, const QString& format) {
    const QString name = path_stem(source) + u'.' + format.toLower();
    if (dest_dir.isEmpty() || dest_dir.endsWith(u'/') || dest_dir.endsWith(u'\\')) return dest_dir + name;
    return dest_dir + u'/' + name;
}

QString mirrored_folder(const QString& source, const QString& base, const QString& out_dir) {
    const QString rel = QDir(base).relativeFilePath(QFileInfo(source).path());
    if (rel.isEmpty() || rel == QLatin1String(".")) return out_dir;
    const QString root = QDir::cleanPath(QDir(out_dir).absolutePath());
    const QString dest = QDir::cleanPath(QDir(out_dir).absoluteFilePath(rel));
    if (QDir::isAbsolutePath(rel) || !(dest.startsWith(root + u'/') || (root == u'/' && dest.startsWith(u'/'))))
        throw Error(QStringLiteral("%1: its output folder would lie outside %2").arg(source, out_dir));
    return QDir::cleanPath(out_dir + u'/' + rel);
}

}  // namespace tessavo
