#pragma once
// The decode helper's pipe: one datagram per message on a SOCK_SEQPACKET socket, a file
// descriptor riding along where pixels are handed over. Both ends are built from the same
// source, so messages carry no version. Every message is one struct below, written and read
// by its own pair of functions; a message's `read` checks every field it is handed, because
// on the client's side a compromised helper may send anything. `read` returns nothing for a
// message that is not whole and consistent.

#include <optional>

#include <QByteArray>
#include <QSize>
#include <QString>

#include "engine/errors.h"
#include "engine/metadata.h"
#include "engine/options.h"

namespace tessavo::decode {

// What a message is, its first field.
enum class Kind : qint32 {
    Prepare = 1,        // client -> helper: path, format, options
    Preview = 2,        // client -> helper: path
    Admit = 3,          // helper -> client: may the helper allocate this many more bytes?
    Admitted = 4,       // client -> helper: yes, or why not (the helper fails the file with it)
    Result = 5,         // helper -> client: images (pixels in the attached memfd) or an error
    FirstPicture = 6,   // client -> helper: path, the size of the box it is shown in
    StartHelper = 7,    // client -> zygote: fork a helper with these limits
    HelperStarted = 8,  // zygote -> client: its process id (its socket attached), or 0
    IconEntries = 9,    // client -> helper: path; the result lists every entry of an icon
    Decode = 10,        // client -> helper: path, format, options; the picture before resizing
};

// Largest message either side accepts: within the kernel's default socket buffer. Large
// pictures travel in a memfd; small ones and a source's metadata in the message.
inline constexpr int MAX_MESSAGE_BYTES = 160 * 1024;
inline constexpr int MAX_METADATA_BYTES = 96 * 1024;

// The kind of `message`, 0 when it has none.
Kind kind_of(const QByteArray& message);

struct StartHelper {
    QString root;             // the folder the helper may read
    qint64 memory_mib = 0;    // its address-space limit; 0 for none
    qint32 cpu_seconds = 0;   // processor time one file may take; 0 for no limit
    qint64 free_bytes = 0;    // decoded without asking the memory budget first
    bool for_vector = false;  // its first file may be an SVG (a hint: load the renderer)
    QByteArray write() const;
    static std::optional<StartHelper> read(const QByteArray& message);
};

struct HelperStarted {
    qint64 pid = 0;  // 0 when the zygote could not fork
    QByteArray write() const;
    static std::optional<HelperStarted> read(const QByteArray& message);  // pid > 0 only
};

struct PrepareRequest {
    QString path, format;
    ConvertOptions options;
    QByteArray write() const;
    static std::optional<PrepareRequest> read(const QByteArray& message);
};

// The source opened as a conversion opens it, before the resize step: the preview resizes
// and encodes it again itself as the settings change.
struct DecodeRequest {
    QString path, format;
    ConvertOptions options;
    QByteArray write() const;
    static std::optional<DecodeRequest> read(const QByteArray& message);
};

struct PreviewRequest {
    QString path;
    QByteArray write() const;
    static std::optional<PreviewRequest> read(const QByteArray& message);
};

struct IconEntriesRequest {
    QString path;
    QByteArray write() const;
    static std::optional<IconEntriesRequest> read(const QByteArray& message);
};

struct FirstPictureRequest {
    QString path;
    QSize box;
    QByteArray write() const;
    static std::optional<FirstPictureRequest> read(const QByteArray& message);
};

// The memory a file will hold at once, asked for before the helper allocates it.
struct Admit {
    qint64 bytes = 0;
    QByteArray write() const;
    static std::optional<Admit> read(const QByteArray& message);  // bytes > 0 only
};

struct Admitted {
    Reason refusal;  // empty: admitted
    QByteArray write() const;
    static std::optional<Admitted> read(const QByteArray& message);
};

struct Result {
    Reason error;  // empty: decoded
    // The images as image_transfer describes them; their pixels come in the memfd sent
    // with the message, or inside `described` when they are small.
    QByteArray described;
    OutputMetadata metadata;  // laid out for the output's format
    QSize source_size;        // the full decode's size, for a first picture
    // An icon's entries in order: each one's size, whether it is a retina block, and its
    // error; the pictures of those without one are the images, in the same order.
    QByteArray entries;
    bool ok() const { return error.isEmpty(); }
    QByteArray write() const;
    // Checks that an error comes alone, the metadata's size and the size's sign; what the
    // metadata's blocks hold is checked where they are placed (embed_metadata).
    static std::optional<Result> read(const QByteArray& message);
};

// Sends `payload` and, when `fd` >= 0, the descriptor with it. Returns false when the peer
// is gone or the socket failed.
bool send_message(int socket, const QByteArray& payload, int fd = -1);

// Waits up to `timeout_ms` (-1: for ever) for one message. Returns the payload and, in
// `fd`, a descriptor sent with it (-1 if none; the caller owns it). An empty result with
// `timed_out` false means the peer is gone.
QByteArray receive_message(int socket, int timeout_ms, int& fd, bool& timed_out);

}  // namespace tessavo::decode
