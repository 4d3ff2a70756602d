#pragma once

#include <QString>

namespace tessavo {

// A file the installation keeps for its own programs: where an installation puts it
// relative to the running program (so that a moved prefix still works), else beside the
// program (the build folder, and the decode helper's own folder), else where the configured
// installation put it.
QString private_file(const QString& name);

// The module through which the decode helpers read metadata with exiv2 (exiv2_metadata.h).
QString exiv2_module_file();

}  // namespace tessavo
