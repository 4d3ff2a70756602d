#pragma once
// The decode helper's pipe: one datagram per message on a SOCK_SEQPACKET socket, a file
// descriptor riding along where pixels are handed over. Both ends are built from the same
// source, so messages carry no version; the client still checks every field it is handed,
// because a compromised helper may send anything.

#include <QByteArray>

namespace tessavo::decode {

// What a message is, its first field.
enum class Kind : qint32 {
    Prepare = 1,       // client -> helper: path, format, options
    Preview = 2,       // client -> helper: path
    Admit = 3,         // helper -> client: may the helper allocate this many more bytes?
    Admitted = 4,      // client -> helper: yes (no reply is needed for no: the client kills it)
    Result = 5,        // helper -> client: images (pixels in the attached memfd) or an error
    FirstPicture = 6,  // client -> helper: path, the size of the box it is shown in
    Decode = 7,        // client -> helper: path, format, options
};

// Largest message either side accepts: within the kernel's default socket buffer. Large
// pictures travel in a memfd; small ones and a source's metadata in the message.
inline constexpr int MAX_MESSAGE_BYTES = 160 * 1024;
inline constexpr int MAX_METADATA_BYTES = 96 * 1024;

// Sends `payload` and, when `fd` >= 0, the descriptor with it. Returns false when the peer
// is gone or the socket failed.
bool send_message(int socket, const QByteArray& payload, int fd = -1);

// Waits up to `timeout_ms` (-1: for ever) for one message. Returns the payload and, in
// `fd`, a descriptor sent with it (-1 if none; the caller owns it). An empty result with
// `timed_out` false means the peer is gone.
QByteArray receive_message(int socket, int timeout_ms, int& fd, bool& timed_out);

}  // namespace tessavo::decode
