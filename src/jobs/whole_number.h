#pragma once

#include <QString>

namespace tessavo {

// The whole number a settings text stands for: a whole number of any length, or a decimal
// truncated towards zero. Numbers beyond what an int holds are read as the largest (or
// smallest) int: as a target size that is "any size", which an image with keep-ratio fits
// at its own size, and which the engine refuses clearly where it would have to make it.
// Throws Error naming `field` for text that is no number (also an empty text).
int parse_whole_number(const QString& text, const char* field);

}  // namespace tessavo
