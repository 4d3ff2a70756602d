#include "jobs/source_ledger.h"

#include <sys/stat.h>

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "engine/errors.h"
#include "engine/file_names.h"
#include "engine/path_parts.h"

namespace tessavo {

namespace {

// Moves `path` to the desktop trash; returns where it went, or an empty text when no trash
// took it (the file is then where it was).
QString move_to_trash(const QString& path) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // Qt 6.4 moves the file into "files/" of the current folder, and reports success, when it
    // cannot make the home trash (".local/share/Trash" taken by a file, say). Refuse that
    // case up front, and undo it should it happen anyway.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QFileInfo home_trash(data + QStringLiteral("/Trash"));
    if (data.isEmpty() || !QDir().mkpath(data) || (home_trash.exists() && !home_trash.isDir()))
        return {};
#endif
    QString where;
    if (!QFile::moveToTrash(path, &where)) return {};
    if (QDir::isRelativePath(where)) {
        QFile::rename(QDir::current().absoluteFilePath(where), path);
        return {};
    }
    return where;
}

// `path` with every link resolved; empty when nothing is there.
QString real_path(const QByteArray& path) {
    char* resolved = ::realpath(path.constData(), nullptr);
    if (!resolved) return {};
    const QString real = decode_file_name(QByteArray(resolved));
    std::free(resolved);
    return real;
}

}  // namespace

SourceLedger::SourceLedger(const QStringList& sources, bool use_trash) : use_trash_(use_trash) {
    for (const QString& source : sources) {
        const QString id = identity(source);
        if (id.isEmpty()) continue;
        identity_of_.insert(source, id);
        if (!sources_.contains(id)) sources_.insert(id, source);
    }
}

QString SourceLedger::identity(const QString& path) const {
    if (path.isEmpty()) return {};
    const QByteArray bytes = encode_file_name(path);
    // Nothing there (most outputs, before they are written): no identity, as realpath says.
    struct stat entry {};
    if (::lstat(bytes.constData(), &entry) != 0) return {};
    // An entry that is not a link is its folder's real path and its own name.
    const QString name = last_path_component(path);
    if (!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
        !S_ISLNK(entry.st_mode)) {
        const QString folder = folder_part(path);
        // A relative folder is resolved each time: it depends on the current folder.
        if (!QDir::isAbsolutePath(folder)) {
            const QString real =
                real_path(folder.isEmpty() ? QByteArray(".") : encode_file_name(folder));
            return real.isEmpty() ? QString() : join_path(real, name);
        }
        std::lock_guard guard(folders_lock_);
        auto known = real_folders_.constFind(folder);
        if (known == real_folders_.constEnd()) {
            const QString real = real_path(encode_file_name(folder));
            if (real.isEmpty()) return {};  // gone since the lstat
            known = real_folders_.insert(folder, real);
        }
        return join_path(known.value(), name);
    }
    return real_path(bytes);
}

QString SourceLedger::source_identity(const QString& source) const {
    return identity_of_.value(source);  // never written after construction
}

bool SourceLedger::is_intact_source(const QString& path) const {
    const QString id = identity(path);
    if (id.isEmpty()) return false;
    std::lock_guard guard(lock_);
    return sources_.contains(id) && !fates_.contains(id);
}

QString SourceLedger::readable_path(const QString& source) const {
    std::lock_guard guard(lock_);
    const auto id = identity_of_.constFind(source);
    if (id == identity_of_.constEnd()) return source;
    const auto fate = fates_.constFind(id.value());
    if (fate == fates_.constEnd()) return source;
    if (!fate->trash_path.isEmpty()) return fate->trash_path;
    throw Error(source, Failure::ReplacedBeforeRead, {fate->replaced_by});
}

SourceLedger::Replacement SourceLedger::before_replacing(const QString& output,
                                                         const QString& by_source) {
    Replacement replacement;
    replacement.output = output;
    const QString id = identity(output);
    if (id.isEmpty()) return replacement;
    std::lock_guard guard(lock_);
    if (!sources_.contains(id)) return replacement;
    const bool own = id == identity_of_.value(by_source);
    const auto refuse = [&](Failure why) { return Error(by_source, why, {sources_.value(id)}); };
    // Without a trash another source stays as it is, even once converted itself: which of
    // two sources ends up under one name must not depend on the order they finish in.
    if (!use_trash_ && !own) throw refuse(Failure::WouldReplaceSourceUseTrash);
    if (fates_.contains(id)) return replacement;  // what stands there now is an output
    Fate fate;
    fate.replaced_by = by_source;
    // Moved by its own path, not the resolved one: a link is what the output replaces.
    if (use_trash_) fate.trash_path = move_to_trash(output);
    if (!own && fate.trash_path.isEmpty()) throw refuse(Failure::WouldReplaceSourceNoTrash);
    fates_.insert(id, fate);
    replacement.identity = id;
    replacement.trash_path = fate.trash_path;
    return replacement;
}

void SourceLedger::writing_failed(const Replacement& replacement) {
    if (replacement.identity.isEmpty()) return;
    std::lock_guard guard(lock_);
    fates_.remove(replacement.identity);
    if (!replacement.trashed()) return;
    if (!QFile::rename(replacement.trash_path, replacement.output)) return;
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // The trash's record of the file ("Trash/info/NAME.trashinfo" beside "Trash/files/NAME").
    const QFileInfo trashed(replacement.trash_path);
    QFile::remove(trashed.dir().absoluteFilePath(
        QStringLiteral("../info/%1.trashinfo").arg(trashed.fileName())));
#endif
}

}  // namespace tessavo
