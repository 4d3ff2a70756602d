/*
 * Splits a path's last component at one shared dot, so stem and extension always agree, and looks
 * extensions up in the input table.
 */
#include "engine/formats.h"

#include <algorithm>

#include "engine/path_parts.h"

namespace tessavo {

namespace {
// Index of the dot that starts the extension in `name`, or -1.
qsizetype extension_dot(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    // Covers no dot at all (-1) and a lone leading one (0).
    if (dot <= 0) return -1;
    for (qsizetype i = 0; i < dot; ++i)
        if (name[i] != u'.') return dot;
    return -1;  // only leading dots
}
}  // namespace

QString path_extension(const QString& path) {
    const QString name = last_path_component(path);
    const qsizetype dot = extension_dot(name);
    // A name ending in a dot, "a.", gives "." and not an empty string.
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

QString path_stem(const QString& path) {
    const QString name = last_path_component(path);
    const qsizetype dot = extension_dot(name);
    return dot < 0 ? name : name.left(dot);
}

bool is_input_extension(const QString& extension) {
    // The match is exact, so ".PNG" and "png" both fail; path_extension returns the form needed
    // here.
    return std::any_of(INPUT_FORMATS.begin(), INPUT_FORMATS.end(), [&](std::string_view known) {
        return extension == QLatin1String(known.data(), qsizetype(known.size()));
    });
}

}  // namespace tessavo
