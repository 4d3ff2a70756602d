#pragma once
// Two decoders finish a damaged file without failing: libjpeg, through Qt, fills what is
// missing with grey and only warns, and Qt's BMP reader stops at the end of the file and
// leaves the rest blank. Both would be written out as a good picture.

#include <QString>

namespace tessavo {

// While alive, catches Qt's JPEG warnings on this thread instead of printing them.
class JpegWarningCatcher {
public:
    JpegWarningCatcher();
    ~JpegWarningCatcher();
    JpegWarningCatcher(const JpegWarningCatcher&) = delete;
    JpegWarningCatcher& operator=(const JpegWarningCatcher&) = delete;

    // Throws Error naming `path` when a warning said the data is damaged or ends early.
    void check(const QString& path) const;

private:
    bool damaged_ = false;
    JpegWarningCatcher* outer_;
    friend void note_jpeg_warning(const QString& text);
};

// Throws Error naming `path` when an uncompressed BMP's pixel rows end past the file's end,
// or when RLE data ends before its end-of-bitmap code and its last row.
void check_bmp_complete(const QString& path);

}  // namespace tessavo
