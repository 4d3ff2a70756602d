/*
 * Works out where a job's outputs go and gets the folder ready for them. The path functions work
 * on text alone, while the two folder functions touch the disk and throw an Error with the
 * system's reason. The writability check expects a folder that exists, so the folder has to be
 * made first.
 */
#include "jobs/output_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include "engine/errors.h"
#include "engine/file_names.h"
#include "engine/formats.h"
#include "engine/path_parts.h"

namespace tessavo {

QString default_output_folder(const QString& source, bool source_is_folder) {
    return source_is_folder ? source : folder_part(source);
}

void make_output_folder(const QString& out_dir, const QString& source) {
    if (out_dir.isEmpty()) throw Error(Failure::SourceNamesNoFolder, {source});
    const std::filesystem::path folder(encode_file_name(out_dir).toStdString());
    std::error_code failure;
    if (std::filesystem::is_directory(folder, failure)) return;
    // Overwrites whatever error the test above left, so a missing folder is not itself taken for a
    // failure.
    std::filesystem::create_directories(folder, failure);
    // create_directories reports no error for an existing file of that name.
    if (!failure && !std::filesystem::is_directory(folder, failure))
        failure = std::make_error_code(std::errc::not_a_directory);
    if (failure)
        throw Error(Reason(Failure::CannotCreateOutputFolderNamed, {out_dir})
                        .then(system_error(failure.value())));
}

void check_output_folder_writable(const QString& out_dir) {
    const QByteArray folder = encode_file_name(out_dir);
    // An unnamed file, as the outputs are written, is never seen by anyone.
    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // Saved at once, since later calls may change errno.
    int error = fd < 0 ? errno : 0;
    // Only these errors lead to a second try; others, such as a denied permission, are reported as
    // they are.
    if (fd < 0 && (error == EOPNOTSUPP || error == EISDIR || error == EINVAL)) {
        // No unnamed files on this file system: a hidden name that no scan takes, removed
        // at once.
        const QByteArray probe = folder + "/.tsv" +
                                 QByteArray::number(QRandomGenerator::global()->generate(), 16) +
                                 ".check";
        // O_EXCL refuses a name already in use, so the unlink below can only remove the file made
        // here.
        fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        error = fd < 0 ? errno : 0;
        if (fd >= 0) ::unlink(probe.constData());
    }
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    throw Error(Reason(Failure::CannotWriteIntoOutputFolder, {out_dir}).then(system_error(error)));
}

QString output_path(const QString& dest_dir, const QString& source, const QString& format) {
    return join_path(dest_dir, path_stem(source) + u'.' + format.toLower());
}

// With base "/a", source "/a/in/sub/x.png" and out_dir "out", the relative part is "in/sub" and
// the result "out/in/sub".
QString mirrored_folder(const QString& source, const QString& base, const QString& out_dir) {
    // Both absolute and clean, so "R2/in", "./R2/in" and "../R2/in" mirror alike.
    const QString folder = folder_part(absolute_path(source));
    const QString rel = QDir(absolute_path(base)).relativeFilePath(folder);
    if (rel.isEmpty() || rel == QLatin1String(".")) return out_dir;
    const QString root = absolute_path(out_dir);
    // Cleaning resolves any ".." before the test: "/out" with "../x" becomes "/x" and is refused.
    // The slash in the prefix keeps "/out2" from passing for "/out"; a root of "/" needs its own
    // case, as "//" would match nothing.
    const QString dest = QDir::cleanPath(root + u'/' + rel);
    if (QDir::isAbsolutePath(rel) ||
        !(dest.startsWith(root + u'/') || (root == u'/' && dest.startsWith(u'/'))))
        throw Error(source, Failure::OutputFolderOutside, {out_dir});
    // Built from out_dir as given, so a relative output folder stays relative.
    return QDir::cleanPath(out_dir + u'/' + rel);
}

}  // namespace tessavo
