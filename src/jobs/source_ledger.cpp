#include "jobs/source_ledger.h"

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "engine/errors.h"
#include "engine/file_names.h"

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

}  // namespace

SourceLedger::SourceLedger(const QStringList& sources, bool use_trash) : use_trash_(use_trash) {
    for (const QString& source : sources) {
        const QString id = identity(source);
        if (id.isEmpty()) continue;
        identity_of_.insert(source, id);
        if (!sources_.contains(id)) sources_.insert(id, source);
    }
}

QString SourceLedger::identity(const QString& path) {
    if (path.isEmpty()) return {};
    char* resolved = ::realpath(encode_file_name(path).constData(), nullptr);
    if (!resolved) return {};
    const QString id = decode_file_name(QByteArray(resolved));
    std::free(resolved);
    return id;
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
