#pragma once

#include <QString>

#include "engine/errors.h"

namespace tessavo {

// A failure as the window shows it: every kind in Chinese; paths, sizes, format names and
// a library's own words as they are. A file name's kept bytes are written readably.
QString chinese_reason(const Reason& reason);

// The Chinese text of one kind, %1.. standing for its arguments.
QString chinese_text(Failure kind);

}  // namespace tessavo
