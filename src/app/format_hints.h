#pragma once

#include <QString>

namespace tessavo {

// The grey line under the format drop-down: what the format does to an image that users
// would not expect. Empty for a name that is not an output format.
QString format_hint(const QString& format);

}  // namespace tessavo
