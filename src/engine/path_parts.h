#pragma once
// Splitting path text without touching the file system. A backslash separates components
// only on Windows; elsewhere it is an ordinary character of a name ("a\b.png").

#include <QString>

namespace tessavo {

bool is_path_separator(QChar c);

// The text after the last separator ("D:/pics/a.png" -> "a.png"; "D:/in/" -> "").
QString last_path_component(const QString& path);

// Everything before the last component, without trailing separators unless only the root
// is left: "D:/pics/a.png" -> "D:/pics", "a//b.png" -> "a", "/a.png" -> "/", "a.png" -> "".
// A folder given with a trailing separator is its own folder part ("D:/in/" -> "D:/in").
QString folder_part(const QString& path);

// `folder` and `name` with one separator between them ("" + "a.png" -> "a.png").
QString join_path(const QString& folder, const QString& name);

}  // namespace tessavo
