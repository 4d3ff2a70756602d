#pragma once
// Shared by the fuzz targets: a Qt application object for the image plugins, a scratch
// folder on tmpfs for the engine's path-based loaders, and the failures that are expected.

#include <cstddef>
#include <cstdint>
#include <new>

#include <QByteArray>
#include <QString>

namespace tessavo::fuzz {

// Creates the application object once; call from LLVMFuzzerInitialize.
void start_qt(int* argc, char*** argv);

// Writes `bytes` to a file with extension `extension` (".png") in a private scratch folder
// and returns its path. The same path is reused, so each input replaces the last.
QString scratch_file(const QByteArray& bytes, const char* extension);

// Reads a little-endian number of `n` bytes from the front of the input, or 0 past its end.
class InputCursor {
public:
    InputCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t take(int n);
    QByteArray rest() const;

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace tessavo::fuzz
