#pragma once

#include <QStringList>

namespace tessavo {

// The source files of `folder`, sorted by full path text. Flat: regular files (a link to a
// file counts) whose extension is an input format; throws Error when the folder cannot be
// listed. Recursive: the same over the whole tree, not following links to folders and
// skipping unreadable folders; a missing folder gives an empty list. `skip`, a folder that
// lies inside the tree (the job's output folder, whose outputs must never be read back as
// sources), is left out with everything below it, known by its canonical path whatever its
// spelling; it may be empty or lie elsewhere.
QStringList _find_images(const QString& folder, bool include_subdirs, const QString& skip = {});

}  // namespace tessavo
