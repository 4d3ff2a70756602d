/*
 * Redirects the trash through two process-wide environment variables, set in the constructor and
 * put back in the destructor, so overlapping objects must end in reverse order.
 */
#include "support/trash.h"

#include <QDir>
#include <QFile>

namespace tessavo::test {

TrashInSandbox::TrashInSandbox(const QString& home, bool blocked)
    : files_(home + QStringLiteral("/data/Trash/files/")),
      home_(qgetenv("HOME")),
      data_home_(qgetenv("XDG_DATA_HOME")),
      had_data_home_(qEnvironmentVariableIsSet("XDG_DATA_HOME")) {
    // The blocking file below can only be created if its folder exists.
    QDir().mkpath(home + QStringLiteral("/data"));
    if (blocked) {
        QFile wall(home + QStringLiteral("/data/Trash"));
        wall.open(QIODevice::WriteOnly);
    }
    // HOME too: Qt only uses the home trash for files on the home folder's file system.
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/data")));
}

TrashInSandbox::~TrashInSandbox() {
    qputenv("HOME", home_);
    // qgetenv gives an empty value for unset and empty alike; the flag tells them apart.
    if (had_data_home_)
        qputenv("XDG_DATA_HOME", data_home_);
    else
        qunsetenv("XDG_DATA_HOME");
}

QString TrashInSandbox::trashed(const QString& name) const {
    return files_ + name;
}

}  // namespace tessavo::test
