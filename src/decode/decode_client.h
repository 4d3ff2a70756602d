#pragma once
// The converter's and the window's only way to read a source file: through a decode
// helper process (tessavo-decode), never in their own process. Helpers are started on
// demand, one per thread that decodes at a time, reused for later files, and replaced when
// one dies. A helper that crashes, hangs or runs out of memory costs the file in progress
// and nothing else. Thread-safe.

#include <sys/types.h>

#include <memory>

#include <QImage>
#include <QSize>
#include <QString>

#include "engine/errors.h"
#include "engine/load_image.h"
#include "engine/options.h"
#include "engine/prepare_source.h"

namespace tessavo {

namespace decode {
class InFlight;  // a request whose helper is at work
}

struct DecodeLimits {
    // Processor time one file may take in its helper (all its threads counted); a helper
    // that waits may take five times as long by the clock.
    int timeout_seconds = 60;
    // Decoded image memory in flight across all helpers; 0 for the default (half of the
    // physical memory, at most 4 GiB). Files are admitted by what they declare; what the
    // helpers really hold is watched, and the largest ends when the sum passes it.
    qint64 memory_bytes = 0;
};

void set_decode_limits(const DecodeLimits& limits);
DecodeLimits decode_limits();

// The zygote start_decode_zygote forked: its socket and process id.
void adopt_decode_zygote(int socket, pid_t pid);

// Ends the helpers that wait for work, once they have ended (a process about to exit).
void end_decode_helpers();

// A decode that was interrupted rather than failed: by interrupt_decodes, or by SIGINT
// reaching its helper (Ctrl-C in a terminal signals the helpers too).
class Interrupted : public Error {
public:
    using Error::Error;
};

// Ends the decodes in progress within a moment and refuses new ones: each throws
// Interrupted. Async-signal-safe, for a SIGINT handler.
void interrupt_decodes();

// Ends every decode_prepared_source in progress at once (the window's Cancel): each throws
// Interrupted, its busy helper is killed, and later decodes fork new helpers as usual.
// Previews' loads (decode_for_preview, decode_first_picture) go on; a preview of the output,
// which goes through decode_prepared_source, ends too. A decode that starts after this call
// is not affected.
void cancel_conversions();

// prepare_source, run in a helper. Throws Error naming the file.
PreparedSource decode_prepared_source(const QString& path, const QString& format,
                                      const ConvertOptions& options);

// decode_prepared_source started ahead of its turn: a helper decodes the file while the
// caller encodes the one before. A batch of small files otherwise alternates, each file
// waiting on its helper and the helper on the converter. What was started is taken once,
// by `take`, and only for the file as it stands at its turn: one that was replaced,
// changed or removed since the start is decoded again then (and fails, if it is gone),
// as it would have been without reading ahead. One dropped untaken ends its helper,
// wherever that was in the file. Starting never throws: a decode that cannot start now is
// not started, and the file's turn decodes it as usual.
class PreparedSourceAhead {
public:
    PreparedSourceAhead(const QString& path, const QString& format, const ConvertOptions& options);
    ~PreparedSourceAhead();
    PreparedSourceAhead(PreparedSourceAhead&&) noexcept;
    PreparedSourceAhead& operator=(PreparedSourceAhead&&) noexcept;

    // Whether a decode is under way, for exactly these arguments, of the file that stands
    // at `path` now.
    bool started_for(const QString& path, const QString& format,
                     const ConvertOptions& options) const;
    // Its result, as decode_prepared_source gives it; only when started_for holds.
    PreparedSource take();
    // Ends the decode, if one is under way, leaving its result untaken.
    void drop();

private:
    QByteArray request_;
    QByteArray file_stamp_;  // what stood at the path when the decode started
    std::unique_ptr<decode::InFlight> in_flight_;
};

// read_icon_entries, run in a helper. Throws Error naming the file.
std::vector<IconEntryPicture> decode_icon_entries(const QString& path);

// The first step of prepare_source for a raster source, run in a helper: the picture
// open_for_conversion gives with decode_shrink_for, before the resize step; prepare_opened
// makes the rest of a prepared source of it. Throws Error naming the file.
QImage decode_opened_source(const QString& path, const QString& format,
                            const ConvertOptions& options);

// open_for_preview, run in a helper. Throws Error naming the file.
QImage decode_for_preview(const QString& path);

// open_for_first_picture, run in a helper: a null picture when the file has no quick
// first look. Throws Error naming the file.
struct FirstPicture {
    QImage picture;
    QSize source_size;  // the size of the full decode
};
FirstPicture decode_first_picture(const QString& path, QSize box);

}  // namespace tessavo
