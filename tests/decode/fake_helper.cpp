// A decode helper that lies, for the client's tests: started as tessavo-decode would be
// (TESSAVO_DECODE_HELPER), it forks helpers that answer each file with the lie its name
// asks for. "good" files get a true answer, so a test can see the batch go on.
//
//   negative_size, offset_past_memfd, unsealed_memfd, index_past_palette: a result whose
//     pixels the client must refuse before reading any
//   wrong_width: a first picture wider than the source it claims to come from
//   admit_zero, admit_over_budget: an Admit of no bytes, or of more than any budget
//   no_reply: never answers
//   dies_mid_reply: asks for memory, then crashes before its result

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <QDataStream>
#include <QFileInfo>
#include <QImage>

#include "decode/image_transfer.h"
#include "decode/messages.h"

using namespace tessavo::decode;

namespace {

constexpr int SOCKET = 3;

QByteArray receive() {
    int fd = -1;
    bool timed_out = false;
    QByteArray message = receive_message(SOCKET, -1, fd, timed_out);
    if (fd >= 0) close(fd);
    if (message.isEmpty()) _exit(0);
    return message;
}

// One image described as a helper does, with fields that may be false.
QByteArray description(qint32 width, qint32 height, qint64 bytes_per_line, qint64 offset,
                       const QByteArray& inline_pixels) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(1) << width << height << qint32(QImage::Format_ARGB32) << bytes_per_line << offset
        << QList<QRgb>() << inline_pixels;
    return bytes;
}

int memfd_of(qint64 size, bool sealed) {
    const int fd = memfd_create("fake-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, size) != 0) _exit(3);
    if (sealed) fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

void send_images(const std::vector<QImage>& images, QSize source_size = {}) {
    Result result;
    QDataStream out(&result.described, QIODevice::WriteOnly);
    const int fd = write_images(images, out);
    result.source_size = source_size;
    send_message(SOCKET, result.write(), fd);
    if (fd >= 0) close(fd);
}

void send_described(const QByteArray& described, int fd = -1) {
    Result result;
    result.described = described;
    send_message(SOCKET, result.write(), fd);
    if (fd >= 0) close(fd);
}

// Asks for `bytes`; true when they were admitted, else the refusal is the file's error, as
// the real helper sends it.
bool admitted(qint64 bytes) {
    send_message(SOCKET, Admit{bytes}.write());
    const auto answer = Admitted::read(receive());
    if (answer && answer->refusal.isEmpty()) return true;
    Result refused;
    refused.error = answer ? answer->refusal : tessavo::Reason::text(QStringLiteral("no answer"));
    send_message(SOCKET, refused.write());
    return false;
}

void answer(const QString& path, QSize box) {
    const QString lie = QFileInfo(path).completeBaseName();
    const QImage good = QImage(2, 2, QImage::Format_ARGB32);
    if (lie == QLatin1String("negative_size")) {
        send_described(description(-4, 4, 16, 0, QByteArray(4096, '\0')));
    } else if (lie == QLatin1String("offset_past_memfd")) {
        send_described(description(4, 4, 16, 8192, {}), memfd_of(4096, true));
    } else if (lie == QLatin1String("unsealed_memfd")) {
        send_described(description(4, 4, 16, 0, {}), memfd_of(4096, false));
    } else if (lie == QLatin1String("index_past_palette")) {
        QImage indexed(4, 4, QImage::Format_Indexed8);
        indexed.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        indexed.fill(7);
        send_images({indexed});
    } else if (lie == QLatin1String("wrong_width")) {
        // The box is the first picture's bound, and the source claims to be no larger.
        send_images({QImage(box.width() + 1, box.height(), QImage::Format_ARGB32)}, box);
    } else if (lie == QLatin1String("admit_zero")) {
        if (admitted(0)) send_images({good}, {2, 2});
    } else if (lie == QLatin1String("admit_over_budget")) {
        if (admitted(qint64(1) << 50)) send_images({good}, {2, 2});
    } else if (lie == QLatin1String("no_reply")) {
        for (;;) pause();
    } else if (lie == QLatin1String("out_of_memory")) {
        Result failed;
        failed.error = tessavo::Reason(tessavo::Failure::OutOfMemory)
                           .then(tessavo::Failure::NeededMoreThan, {QStringLiteral("768")});
        send_message(SOCKET, failed.write());
    } else if (lie == QLatin1String("unknown_kind")) {
        // A reason's first kind sits after the message's kind and the count of parts.
        Result failed;
        failed.error = tessavo::Reason(tessavo::Failure::DecoderStopped);
        QByteArray message = failed.write();
        message[8] = '\x7f';
        send_message(SOCKET, message);
    } else if (lie == QLatin1String("dies_mid_reply")) {
        send_message(SOCKET, Admit{4096}.write());
        // abort rather than a segmentation fault: AddressSanitizer turns the latter into an
        // exit with a report, which a decoder's real crash in a sanitized build also gives.
        std::abort();
    } else {
        send_images({good}, {2, 2});
    }
}

[[noreturn]] void serve() {
    for (;;) {
        const QByteArray request = receive();
        if (const auto prepare = PrepareRequest::read(request))
            answer(prepare->path, {});
        else if (const auto first = FirstPictureRequest::read(request))
            answer(first->path, first->box);
        else if (const auto preview = PreviewRequest::read(request))
            answer(preview->path, {});
        else
            _exit(4);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--zygote") != 0) return 2;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) {
        if (!StartHelper::read(receive())) _exit(5);
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) _exit(6);
        // A child of the client, as the real helpers are, so that it can reap it.
        const long pid = syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, 0);
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(ends[1], SOCKET);
            close(ends[0]);
            close(ends[1]);
            serve();
        }
        close(ends[1]);
        send_message(SOCKET, HelperStarted{qint64(pid)}.write(), ends[0]);
        close(ends[0]);
    }
}
