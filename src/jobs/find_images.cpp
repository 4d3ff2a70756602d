#include "jobs/find_images.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/errors.h"
#include "engine/file_names.h"
#include "engine/formats.h"
#include "engine/path_parts.h"

namespace tessavo {
namespace {

namespace fs = std::filesystem;

// Regular files only (a link to one counts): a named pipe or a device would block the job.
bool is_source_file(const fs::directory_entry& entry, const QString& name) {
    std::error_code ec;
    return entry.is_regular_file(ec) && is_input_extension(path_extension(name));
}

fs::path native(const QString& folder) {
    return fs::path(encode_file_name(folder).toStdString());
}

// Any name, UTF-8 or not: the path built from it opens the same file.
QString name_of(const fs::directory_entry& entry) {
    return decode_file_name(QByteArray::fromStdString(entry.path().filename().string()));
}

void scan_flat(const QString& folder, QStringList& found) {
    std::error_code ec;
    fs::directory_iterator it(native(folder), ec);
    if (ec)
        throw Error(
            Reason::about(folder, Failure::CannotListFolder).then(system_error(ec.value())));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            throw Error(
                Reason::about(folder, Failure::CannotListFolder).then(system_error(ec.value())));
        const QString name = name_of(*it);
        if (is_source_file(*it, name)) found << join_path(folder, name);
    }
}

// The folder's path with every link resolved; empty when there is none.
fs::path resolved_folder(const fs::path& folder) {
    std::error_code ec;
    fs::path resolved = fs::canonical(folder, ec);
    return ec ? fs::path() : resolved;
}

// Top-down, without following links to folders; a folder that cannot be read is skipped.
void scan_tree(const QString& top, const QString& skip, QStringList& found) {
    fs::path skipped = skip.isEmpty() ? fs::path() : resolved_folder(native(skip));
    if (!skipped.empty() && skipped == resolved_folder(native(top)))
        skipped.clear();  // beside its sources
    std::vector<QString> pending{top};
    while (!pending.empty()) {
        const QString folder = pending.back();
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(native(folder), ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::directory_entry& entry = *it;
            const QString name = name_of(entry);
            std::error_code type_ec;
            if (entry.is_directory(type_ec) && !entry.is_symlink(type_ec)) {
                if (skipped.empty() || resolved_folder(entry.path()) != skipped)
                    pending.push_back(join_path(folder, name));
            } else if (is_source_file(entry, name))
                found << join_path(folder, name);
        }
    }
}

}  // namespace

QStringList _find_images(const QString& folder, bool include_subdirs, const QString& skip) {
    QStringList found;
    if (include_subdirs)
        scan_tree(folder, skip, found);
    else
        scan_flat(folder, found);
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace tessavo
