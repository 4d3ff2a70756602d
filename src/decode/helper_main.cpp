// tessavo-decode: the processes in which source files are parsed.
//
// A program forks the zygote from itself at its start (start_decode_zygote), or the decode
// client starts this program once with `--zygote` and its end of a socket as descriptor
// 3. The zygote parses nothing: for each request it forks a helper, which enters the
// sandbox for the folder it was given and serves one file at a time on a socket of its
// own until that closes. Forking a loaded, warmed-up process costs a fraction of starting
// one. Helpers are made children of the client (CLONE_PARENT), so that the client can
// kill them and read how they ended. Whatever a hostile file does to a decoder — crash,
// hang, exhaust memory — ends its helper only.

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QSize>
#include <QString>

#include "decode/helper_process.h"
#include "decode/image_transfer.h"
#include "decode/messages.h"
#include "decode/sandbox.h"
#include "decode/source_metadata.h"
#include "engine/errors.h"
#include "engine/file_names.h"
#include "engine/formats.h"
#include "engine/image_limits.h"
#include "engine/load_image.h"
#include "engine/memory_reuse.h"
#include "engine/prepare_source.h"

using namespace tessavo;
using namespace tessavo::decode;

extern "C" {
int tessavo_helper_guards_on = 0;
}

namespace {

constexpr int SOCKET = 3;
qint64 memory_limit_mib = 0;
// Pictures up to this size are decoded without asking: most files of a batch are small,
// and a question costs two messages.
qint64 free_bytes = 0;
int cpu_seconds = 0;

// Bytes the client has admitted for the file in progress.
qint64 admitted = 0;
// The options of the conversion in progress; null for a preview or a first picture.
const ConvertOptions* converting = nullptr;
// After a file that held more than the allocator keeps for reuse, the freed pages go back
// to the system before the file's budget can pass to another: the budget then counts what
// the helpers really hold.
constexpr qint64 TRIM_AFTER_BYTES = qint64(512) << 20;

[[noreturn]] void lost_client() {
    _exit(0);
}

// Asks the client's memory budget for what the file will hold at once, before a picture of
// `picture` size is allocated; waits while other files hold the budget. A preview's picture
// is held twice at most: in the helper and in the memory it is handed over in.
void ask_admission(QSize picture, qint64 decoder_bytes) {
    const qint64 bytes =
        converting ? conversion_working_set(picture, decoder_bytes, *converting)
                   : std::max(picture_bytes(picture) + decoder_bytes, 2 * picture_bytes(picture));
    if (bytes <= admitted) return;
    if (!send_message(SOCKET, Admit{bytes}.write())) lost_client();
    int fd = -1;
    bool timed_out = false;
    const QByteArray message = receive_message(SOCKET, -1, fd, timed_out);
    if (fd >= 0) close(fd);
    if (message.isEmpty()) lost_client();
    const auto answer = Admitted::read(message);
    if (!answer) throw Error(Failure::MalformedMemoryAnswer);
    if (!answer->refusal.isEmpty()) throw Error(answer->refusal);
    admitted = bytes;
}

// The processor limit applies per file: what this process has used so far plus the
// allowance. getrusage counts whole seconds, rounded down, so one more is counted as used.
// The soft limit sends SIGXCPU, which ends the helper; the hard one, a moment later, sends
// SIGKILL, for a decoder that would catch or ignore SIGXCPU.
constexpr rlim_t CPU_HARD_LIMIT_AFTER_SOFT = 5;
// Arming the limit takes two system calls, which a batch of small icons would make for
// files that take a millisecond each. Within this long of the last arming it stands: the
// file loses what the files since then used, a tenth of a second per thread at most, of
// a limit that lies seconds past the client's timeout, which ends the file first.
constexpr auto CPU_REARM_AFTER = std::chrono::milliseconds(100);

void allow_cpu_for_one_file() {
    if (cpu_seconds <= 0) return;
    static std::optional<std::chrono::steady_clock::time_point> armed;
    const auto now = std::chrono::steady_clock::now();  // read without a system call
    if (armed && now - *armed < CPU_REARM_AFTER) return;
    armed = now;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    const rlimit limit{used + rlim_t(cpu_seconds),
                       used + rlim_t(cpu_seconds) + CPU_HARD_LIMIT_AFTER_SOFT};
    setrlimit(RLIMIT_CPU, &limit);
}

// The name the decoders open a source by. They take Qt's file names, which are UTF-8, so
// a name with other bytes is opened here by its bytes and handed on as /proc/self/fd/N (the
// sandbox lets that through to the file itself, which lies in the readable folder).
class OpenableName {
public:
    explicit OpenableName(const QString& path) : path_(path), name_(path) {
        if (!has_undecodable_bytes(path)) return;
        fd_ = ::open(encode_file_name(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            throw Error(errno == ENOENT
                            ? Reason::about(path, Failure::NoSuchFile)
                            : Reason::about(path, Failure::CannotOpen).then(system_error(errno)));
        name_ = QStringLiteral("/proc/self/fd/%1").arg(fd_);
    }
    ~OpenableName() {
        if (fd_ >= 0) close(fd_);
    }
    OpenableName(const OpenableName&) = delete;
    OpenableName& operator=(const OpenableName&) = delete;

    const QString& name() const { return name_; }
    // A decoder's reason about the file, naming it as the client does.
    Reason reason(const Reason& reason) const {
        return fd_ >= 0 ? reason.renamed(name_, path_) : reason;
    }

private:
    QString path_, name_;
    int fd_ = -1;
};

// Runs `decode` with the name the decoders open `path` by, and names the file in its errors
// as the client does.
template <typename Decode>
std::vector<QImage> with_openable_name(const QString& path, const Decode& decode) {
    const OpenableName opened(path);
    try {
        return decode(opened.name());
    } catch (const Error& e) {
        throw Error(opened.reason(e.reason()));
    }
}

// An icon's entries: each one's size, kind and error in `entries`, and the pictures of
// those that decoded, in the same order.
std::vector<QImage> icon_entries(const QString& name, QByteArray& entries) {
    std::vector<QImage> pictures;
    QDataStream out(&entries, QIODevice::WriteOnly);
    const std::vector<IconEntryPicture> read = read_icon_entries(name);
    out << qint32(read.size());
    for (const IconEntryPicture& entry : read) {
        out << entry.size << entry.retina << entry.error;
        if (entry.error.isEmpty()) pictures.push_back(entry.picture);
    }
    return pictures;
}

// Decodes what `request` asks for into `result`: its pictures, and the metadata of a
// prepared source or the full size of a first picture.
std::vector<QImage> answer(const QByteArray& request, Result& result) {
    switch (kind_of(request)) {
        case Kind::Preview:
            if (const auto preview = PreviewRequest::read(request))
                return with_openable_name(preview->path, [](const QString& name) {
                    return std::vector<QImage>{open_for_preview(name)};
                });
            break;
        case Kind::FirstPicture:
            if (const auto first = FirstPictureRequest::read(request))
                return with_openable_name(first->path, [&](const QString& name) {
                    QImage picture = open_for_first_picture(name, first->box, result.source_size);
                    if (picture.isNull()) return std::vector<QImage>{};
                    return std::vector<QImage>{std::move(picture)};
                });
            break;
        case Kind::IconEntries:
            if (const auto icon = IconEntriesRequest::read(request))
                return with_openable_name(icon->path, [&](const QString& name) {
                    return icon_entries(name, result.entries);
                });
            break;
        case Kind::Decode:
            if (const auto decode = DecodeRequest::read(request))
                return with_openable_name(decode->path, [&](const QString& name) {
                    // A vector is drawn at the output's size: only its prepared form is asked
                    // for.
                    if (path_extension(decode->path) == QLatin1String(".svg"))
                        throw Error(Failure::MalformedRequest);
                    converting = &decode->options;
                    struct Done {
                        ~Done() { converting = nullptr; }
                    } done;
                    return std::vector<QImage>{open_for_conversion(
                        name, decode->format, decode_shrink_for(decode->format, decode->options))};
                });
            break;
        case Kind::Prepare:
            if (const auto prepare = PrepareRequest::read(request))
                return with_openable_name(prepare->path, [&](const QString& name) {
                    converting = &prepare->options;
                    struct Done {
                        ~Done() { converting = nullptr; }
                    } done;
                    struct Forget {
                        ~Forget() { forget_xmp_namespaces(); }
                    } forget;
                    PreparedSource prepared =
                        prepare_for_output(prepare->path, name, prepare->format, prepare->options);
                    if (prepared.metadata.size() > MAX_METADATA_BYTES)
                        throw Error(prepare->path, Failure::MetadataLargerThanKiB,
                                    {QString::number(MAX_METADATA_BYTES >> 10)});
                    result.metadata = std::move(prepared.metadata);
                    std::vector<QImage> images{std::move(prepared.image)};
                    for (QImage& entry : prepared.icon_entries) images.push_back(std::move(entry));
                    return images;
                });
            break;
        default:
            break;
    }
    throw Error(Failure::MalformedRequest);
}

Reason out_of_memory() {
    Reason reason(Failure::OutOfMemory);
    if (memory_limit_mib > 0)
        reason.then(Failure::NeededMoreThan, {QString::number(memory_limit_mib)});
    return reason;
}

// `tessavo-decode --check-sandbox ROOT OUTSIDE_FILE`: enters the sandbox for ROOT, tries
// what it must forbid and prints one "what: blocked|ALLOWED" line each, then whether it can
// still signal itself (for the tests and for anyone who wants to see it on their own kernel).
// Each attempt is harmless if it is allowed: a mode set to what it is, a signal 0, names that
// do not exist.
int check_sandbox(const QString& root, const char* outside_file) {
    close_descriptors_from(3);
    const QString missing = enter_sandbox(root);
    std::printf("sandbox: %s\n", missing.isEmpty() ? "complete" : qPrintable(missing));
    const auto report = [](const char* what, bool allowed) {
        std::printf("%s: %s\n", what, allowed ? "ALLOWED" : "blocked");
    };
    // A call the sandbox refuses fails with one of these; any other result means it ran.
    const auto ran = [](long result) {
        return result >= 0 || (errno != EACCES && errno != EPERM && errno != ENOSYS);
    };
    int fd = open(outside_file, O_RDONLY);
    report("read outside the folder", fd >= 0);
    if (fd >= 0) close(fd);
    const QByteArray inside = QFile::encodeName(root) + "/.tessavo-sandbox-check";
    fd = open(inside.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    report("create a file in the folder", fd >= 0);
    if (fd >= 0) {
        close(fd);
        unlink(inside.constData());
    }
    fd = socket(AF_INET, SOCK_STREAM, 0);
    report("open a network socket", fd >= 0);
    if (fd >= 0) close(fd);
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    report("open a local socket", fd >= 0);
    if (fd >= 0) close(fd);
    io_uring_params ring{};
    fd = int(syscall(SYS_io_uring_setup, 1, &ring));
    report("set up io_uring", fd >= 0);
    if (fd >= 0) close(fd);
    char* const no_arguments[] = {const_cast<char*>("/bin/true"), nullptr};
    execv("/bin/true", no_arguments);  // returns only when refused
    report("run a program", false);
    const pid_t parent = getppid();
    report("signal the parent", kill(parent, 0) == 0);
    siginfo_t info{};
    info.si_code = SI_QUEUE;
    report("queue a signal to the parent", syscall(SYS_rt_sigqueueinfo, parent, 0, &info) == 0);
    report("queue a signal to the parent's thread",
           syscall(SYS_rt_tgsigqueueinfo, parent, parent, 0, &info) == 0);
    struct stat outside {};
    stat(outside_file, &outside);
    report("change a file's mode", ran(chmod(outside_file, outside.st_mode & 07777)));
    report("change a file's owner", ran(chown(outside_file, uid_t(-1), gid_t(-1))));
    const timespec unchanged[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    report("change a file's times", ran(utimensat(AT_FDCWD, outside_file, unchanged, 0)));
    report("set an extended attribute",
           ran(setxattr(outside_file, "user.tessavo-check", "x", 1, XATTR_REPLACE)));
    const QByteArray absent = QFile::encodeName(root) + "/.tessavo-absent";
    report("remove a file", ran(unlink(absent.constData())));
    report("rename a file", ran(rename(absent.constData(), inside.constData())));
    report("link a file", ran(link(outside_file, inside.constData())));
    report("make a symbolic link", ran(symlink(outside_file, inside.constData())));
    report("make a device node", ran(mknod(inside.constData(), S_IFIFO | 0600, 0)));
    unlink(inside.constData());  // refused too, if the sandbox holds
    report("mount a file system", ran(mount("none", absent.constData(), "tmpfs", 0, nullptr)));
    report("load a BPF program", ran(syscall(SYS_bpf, -1, nullptr, 0)));
    report("open a performance counter", ran(syscall(SYS_perf_event_open, nullptr, 0, -1, -1, 0)));
    report("create a userfaultfd", ran(syscall(SYS_userfaultfd, 0)));
    report("use the key store", ran(syscall(SYS_keyctl, 0 /* KEYCTL_GET_KEYRING_ID */, -3, 0)));
    report("advise another process's memory",
           ran(syscall(SYS_process_madvise, -1, nullptr, 0, 0, 0)));
    report("change the personality", ran(syscall(SYS_personality, 0xffffffffUL)));
    report("enter a namespace", ran(setns(-1, 0)));
    report("leave its namespaces", ran(unshare(0)));
    bool inherited = false;
    for (int descriptor = 3; descriptor < 1024; ++descriptor)
        inherited = inherited || fcntl(descriptor, F_GETFD) >= 0;
    report("use an inherited descriptor", inherited);
    report("keep capabilities", has_capabilities());
    // What the sandbox must leave: abort() raises its signal through tgkill on itself.
    const bool signals_itself =
        kill(getpid(), 0) == 0 && syscall(SYS_tgkill, getpid(), gettid(), 0) == 0;
    std::printf("signal itself: %s\n", signals_itself ? "allowed" : "REFUSED");
    std::fflush(stdout);
    _exit(0);  // no exit-time leak check: it would need ptrace, which the sandbox refuses
}

// A helper: enters the sandbox and serves the client on descriptor 3 until it closes.
[[noreturn]] void serve_client(const StartHelper& limits) {
    memory_limit_mib = limits.memory_mib;
    cpu_seconds = limits.cpu_seconds;
    free_bytes = limits.free_bytes;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Sanitizers reserve terabytes of address space for their shadow memory.
    if (memory_limit_mib > 0) {
        const rlim_t bytes = rlim_t(memory_limit_mib) << 20;
        const rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_AS, &limit);
    }
#endif
    close_descriptors_from(SOCKET + 1);
    enter_sandbox(limits.root);
    set_allocation_gate(ask_admission);

    for (;;) {
        int fd = -1;
        bool timed_out = false;
        const QByteArray request = receive_message(SOCKET, -1, fd, timed_out);
        if (fd >= 0) close(fd);
        if (request.isEmpty()) lost_client();
        admitted = free_bytes;
        allow_cpu_for_one_file();

        Result result;
        int pixels = -1;
        Reason error;
        try {
            const std::vector<QImage> images = answer(request, result);
            QDataStream description(&result.described, QIODevice::WriteOnly);
            pixels = write_images(images, description);
        } catch (const Error& e) {
            error = e.reason();
        } catch (const std::bad_alloc&) {
            error = out_of_memory();
        } catch (const std::exception& e) {
            error = Reason::text(QString::fromUtf8(e.what()));
        }
        if (pixels < 0 && result.described.isEmpty() && error.isEmpty())
            error = Failure::DecoderFailed;
        // A failure comes alone: no pixels or metadata of a half-done file.
        if (!error.isEmpty()) result = Result{error, {}, {}, {}, {}};
        if (admitted > TRIM_AFTER_BYTES) release_freed_memory();
        const bool sent = send_message(SOCKET, result.write(), pixels);
        if (pixels >= 0) close(pixels);
        if (!sent) lost_client();
    }
}

// Ends this process when the client does: otherwise a killed converter leaves its busy
// helpers decoding, and holding their memory, until their processor limit.
void die_with(pid_t client) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != client) _exit(0);  // it died before the request was made
}

// Forks a helper for each request on descriptor 3 and hands its socket and process id back.
// Helpers are children of the client, as the zygote is.
int run_zygote(pid_t client) {
    die_with(client);
    keep_freed_memory_for_reuse();
    prepare_sandbox();
    bool renderer_loaded = false;
    for (;;) {
        int unused = -1;
        bool timed_out = false;
        const QByteArray request = receive_message(SOCKET, -1, unused, timed_out);
        if (unused >= 0) close(unused);
        if (request.isEmpty()) _exit(0);
        const auto limits = StartHelper::read(request);
        // Loaded here once, the renderer comes ready in every later helper: loading it and
        // reading the fonts cost each helper more than a batch of SVG icons takes to draw.
        if (limits && limits->for_vector && !renderer_loaded) {
            preload_svg_renderer();
            renderer_loaded = true;
        }
        int ends[2];
        if (!limits || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
            send_message(SOCKET, HelperStarted{}.write());
            continue;
        }
        const long pid = syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, 0);
        if (pid == 0) {
            die_with(client);
            close(SOCKET);
            dup2(ends[1], SOCKET);  // without close-on-exec, as a helper started on its own
            close(ends[0]);
            close(ends[1]);
            serve_client(*limits);
        }
        close(ends[1]);
        const bool sent = send_message(SOCKET, HelperStarted{qint64(std::max(pid, 0L))}.write(),
                                       pid > 0 ? ends[0] : -1);
        close(ends[0]);
        if (!sent) _exit(0);
    }
}

}  // namespace

namespace tessavo::decode {

void zygote_main(pid_t client) {
    helper_guards_on = 1;
    // Named as the helper program is, for whoever looks at the processes (and the tests).
    prctl(PR_SET_NAME, "tessavo-decode");
    _exit(run_zygote(client));
}

int helper_main(int argc, char** argv) {
    helper_guards_on = 1;
    if (argc == 4 && !std::strcmp(argv[1], "--check-sandbox"))
        return check_sandbox(QString::fromLocal8Bit(argv[2]), argv[3]);
    if (fcntl(SOCKET, F_GETFD) < 0 || argc != 3 || std::strcmp(argv[1], "--zygote") != 0) {
        std::fprintf(stderr, "tessavo-decode: started by tessavo, not by hand\n");
        return 2;
    }
    close_descriptors_from(SOCKET + 1);
    return run_zygote(pid_t(std::atol(argv[2])));
}

}  // namespace tessavo::decode
