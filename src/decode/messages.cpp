#include "decode/messages.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessavo::decode {

bool send_message(int socket, const QByteArray& payload, int fd) {
    iovec part{const_cast<char*>(payload.constData()), size_t(payload.size())};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        std::memset(control, 0, sizeof control);
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    }
    for (;;) {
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
        if (ready > 0) break;
        if (ready == 0) {
            timed_out = true;
            return {};
        }
        if (errno != EINTR) return {};
    }
    QByteArray payload(MAX_MESSAGE_BYTES, Qt::Uninitialized);
    iovec part{payload.data(), size_t(payload.size())};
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
    if (received <= 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        if (fd >= 0) close(fd);
        fd = -1;
        return {};
    }
    payload.truncate(received);
    return payload;
}

}  // namespace tessavo::decode
