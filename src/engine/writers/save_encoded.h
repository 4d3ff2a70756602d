#pragma once

#include <QByteArray>
#include <QString>

#include "engine/errors.h"
#include "engine/file_output.h"

namespace tessavo {

// Builds the whole file with `encode`, then writes it in one atomic step, so a failure at
// any point leaves an existing file at `save_path` untouched. An encoding failure is
// reported with the path it was meant for.
template <class Encode>
void save_encoded(const QString& save_path, Encode&& encode) {
    QByteArray bytes;
    try {
        bytes = encode();
    } catch (const Error& e) {
        throw Error(QStringLiteral("%1: %2").arg(save_path, e.message()));
    }
    write_file_atomically(save_path, bytes);
}

}  // namespace tessavo
