#pragma once

#include <QString>

namespace tessavo {

// A failure reason of the engine or the job (English, naming files) as the window shows
// it: each known phrase in Chinese, the paths and anything unknown (such as a library's
// own message) as they are.
QString chinese_reason(const QString& reason);

}  // namespace tessavo
