#include "engine/path_parts.h"

namespace tessavo {

bool is_path_separator(QChar c) {
#if defined(Q_OS_WIN)
    return c == u'/' || c == u'\\';
#else
    return c == u'/';
#endif
}

namespace {
// Index just past the last separator, 0 when there is none.
qsizetype component_start(const QString& path) {
    qsizetype start = path.size();
    while (start > 0 && !is_path_separator(path[start - 1])) --start;
    return start;
}
}  // namespace

QString last_path_component(const QString& path) {
    return path.mid(component_start(path));
}

QString folder_part(const QString& path) {
    const qsizetype start = component_start(path);
    if (start == 0) return {};
    qsizetype keep = start;
    while (keep > 0 && is_path_separator(path[keep - 1])) --keep;
    // The root keeps its separator: "/" (and "C:/" on Windows, where "C:" alone would name
    // the drive's current folder).
    if (keep == 0) ++keep;
#if defined(Q_OS_WIN)
    else if (path[keep - 1] == u':')
        ++keep;
#endif
    return path.left(keep);
}

QString join_path(const QString& folder, const QString& name) {
    if (folder.isEmpty() || is_path_separator(folder.back())) return folder + name;
    return folder + u'/' + name;
}

}  // namespace tessavo
