/*
 * Turns each message struct into one byte array and back, and carries such arrays, with an
 * optional descriptor, over a socket. A struct's `write` passes its kind and fields to `compose`;
 * its `read` hands the same fields to `take`, then applies limits of its own. The two lists must
 * name the same fields in the same order, since the bytes hold no field names. `send_message` and
 * `receive_message` know nothing of kinds: a receiver gets raw bytes, can ask `kind_of` which
 * struct they are, and calls that struct's `read`.
 */
#include "decode/messages.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <QDataStream>
#include <QIODevice>

namespace tessavo::decode {
namespace {

// A message of `kind` with `fields` written after it.
template <typename... Fields>
QByteArray compose(Kind kind, const Fields&... fields) {
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    // The kind takes the first four bytes, so no composed message is empty; `receive_message`
    // relies on this, as it returns an empty array for failure.
    out << qint32(kind);
    (out << ... << fields);
    return message;
}

// Reads the fields of a message of `kind`; false when the message is of another kind, is
// cut short or goes on past its last field.
template <typename... Fields>
bool take(const QByteArray& message, Kind kind, Fields&... fields) {
    QDataStream in(message);
    qint32 found = 0;
    in >> found;
    if (in.status() != QDataStream::Ok || Kind(found) != kind) return false;
    (in >> ... >> fields);
    // A stream that runs out keeps its error through later reads, so one check after the last
    // field covers them all. An Admit is 4 + 8 = 12 bytes: 11 fail on the status, 13 on `atEnd`.
    return in.status() == QDataStream::Ok && in.atEnd();
}

}  // namespace

Kind kind_of(const QByteArray& message) {
    QDataStream in(message);
    qint32 kind = 0;
    in >> kind;
    // The number is not checked against the enumerators: a message starting with 99 gives
    // Kind(99), so callers need a default case.
    return in.status() == QDataStream::Ok ? Kind(kind) : Kind(0);
}

QByteArray StartHelper::write() const {
    return compose(Kind::StartHelper, root, memory_mib, cpu_seconds, free_bytes, for_vector);
}

std::optional<StartHelper> StartHelper::read(const QByteArray& message) {
    StartHelper m;
    // Zero passes for all three numbers, as it means no limit or no free allowance; only negative
    // values are refused.
    if (!take(message, Kind::StartHelper, m.root, m.memory_mib, m.cpu_seconds, m.free_bytes,
              m.for_vector) ||
        m.memory_mib < 0 || m.cpu_seconds < 0 || m.free_bytes < 0)
        return {};
    return m;
}

QByteArray HelperStarted::write() const {
    return compose(Kind::HelperStarted, pid);
}

std::optional<HelperStarted> HelperStarted::read(const QByteArray& message) {
    HelperStarted m;
    // A zero pid, the answer to a failed fork, reads as nothing, just as a damaged message does.
    if (!take(message, Kind::HelperStarted, m.pid) || m.pid <= 0) return {};
    return m;
}

QByteArray PrepareRequest::write() const {
    return compose(Kind::Prepare, path, format, options);
}

std::optional<PrepareRequest> PrepareRequest::read(const QByteArray& message) {
    PrepareRequest m;
    if (!take(message, Kind::Prepare, m.path, m.format, m.options)) return {};
    return m;
}

QByteArray DecodeRequest::write() const {
    return compose(Kind::Decode, path, format, options);
}

std::optional<DecodeRequest> DecodeRequest::read(const QByteArray& message) {
    DecodeRequest m;
    // The fields are those of PrepareRequest, so the kind alone keeps one from being read as the
    // other.
    if (!take(message, Kind::Decode, m.path, m.format, m.options)) return {};
    return m;
}

QByteArray PreviewRequest::write() const {
    return compose(Kind::Preview, path);
}

std::optional<PreviewRequest> PreviewRequest::read(const QByteArray& message) {
    PreviewRequest m;
    if (!take(message, Kind::Preview, m.path)) return {};
    return m;
}

QByteArray IconEntriesRequest::write() const {
    return compose(Kind::IconEntries, path);
}

std::optional<IconEntriesRequest> IconEntriesRequest::read(const QByteArray& message) {
    IconEntriesRequest m;
    if (!take(message, Kind::IconEntries, m.path)) return {};
    return m;
}

QByteArray FirstPictureRequest::write() const {
    return compose(Kind::FirstPicture, path, box);
}

std::optional<FirstPictureRequest> FirstPictureRequest::read(const QByteArray& message) {
    FirstPictureRequest m;
    if (!take(message, Kind::FirstPicture, m.path, m.box)) return {};
    return m;
}

QByteArray Admit::write() const {
    return compose(Kind::Admit, bytes);
}

std::optional<Admit> Admit::read(const QByteArray& message) {
    Admit m;
    if (!take(message, Kind::Admit, m.bytes) || m.bytes <= 0) return {};
    return m;
}

QByteArray Admitted::write() const {
    return compose(Kind::Admitted, refusal);
}

std::optional<Admitted> Admitted::read(const QByteArray& message) {
    Admitted m;
    // Nothing returned is not an admission: that is a value whose `refusal` is empty.
    if (!take(message, Kind::Admitted, m.refusal)) return {};
    return m;
}

QByteArray Result::write() const {
    return compose(Kind::Result, error, described, metadata, source_size, entries);
}

std::optional<Result> Result::read(const QByteArray& message) {
    // A default QSize is (-1, -1) and stands for no size, so it passes; (0, 0) passes too, while
    // (-1, 5) is refused.
    Result m;
    // A reason whose kinds are unknown or whose arguments do not match them fails the read.
    if (!take(message, Kind::Result, m.error, m.described, m.metadata, m.source_size, m.entries) ||
        (!m.ok() && (!m.described.isEmpty() || !m.metadata.isEmpty() || !m.entries.isEmpty())) ||
        m.metadata.size() > MAX_METADATA_BYTES ||
        (m.source_size != QSize() && !m.source_size.isValid()))
        return {};
    return m;
}

bool send_message(int socket, const QByteArray& payload, int fd) {
    iovec part{const_cast<char*>(payload.constData()), size_t(payload.size())};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Declared outside the `if` because `message` points into it until `sendmsg` returns; aligned
    // because it is accessed as a cmsghdr.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        std::memset(control, 0, sizeof control);
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts: 20 against 24 bytes on
        // a 64-bit system.
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    }
    for (;;) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE. The caller
        // still owns `fd` afterwards.
        const ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent == payload.size()) return true;
        if (sent < 0 && errno == EINTR) continue;
        return false;
    }
}

QByteArray receive_message(int socket, int timeout_ms, int& fd, bool& timed_out) {
    fd = -1;
    timed_out = false;
    pollfd waiting{socket, POLLIN, 0};
    for (;;) {
        const int ready = poll(&waiting, 1, timeout_ms);
        // A hang-up or socket error also counts as ready; `recvmsg` then reports it.
        if (ready > 0) break;
        if (ready == 0) {
            timed_out = true;
            return {};
        }
        if (errno != EINTR) return {};
    }
    // Received into a buffer kept by the thread, and copied out at the size that came: a
    // fresh buffer of the largest size for every message costs page faults (and, in a
    // helper, whose allocations start zeroed, clearing it).
    thread_local std::unique_ptr<char[]> buffer(new char[MAX_MESSAGE_BYTES]);
    iovec part{buffer.get(), size_t(MAX_MESSAGE_BYTES)};
    // Room for four descriptors though `send_message` attaches one at most; more than four set
    // MSG_CTRUNC, which refuses the message below.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received;
    do {
        received = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    // Take every descriptor that came, so none leaks, and keep the first.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // With two descriptors on a 64-bit system, (24 - 16) / 4 = 2.
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int passed = -1;
            std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            if (fd < 0)
                fd = passed;
            else
                close(passed);
        }
    }
    // A cut message is dropped whole, and its descriptor closed and reset to -1 so that the caller
    // never sees a closed number.
    if (received <= 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        if (fd >= 0) close(fd);
        fd = -1;
        return {};
    }
    // This constructor copies the bytes, so the thread's next receive can overwrite the buffer.
    return QByteArray(buffer.get(), received);
}

}  // namespace tessavo::decode
