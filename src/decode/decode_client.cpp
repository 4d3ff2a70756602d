#include "decode/decode_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "decode/image_transfer.h"
#include "decode/memory_budget.h"
#include "decode/messages.h"
#include "engine/errors.h"
#include "engine/file_names.h"
#include "engine/path_parts.h"

extern char** environ;

namespace tessavo {
namespace {

using namespace decode;
using Clock = std::chrono::steady_clock;

// Room for the libraries, stacks and allocator of a helper above the image budget.
constexpr qint64 HELPER_HEADROOM = qint64(512) << 20;
// Helpers kept waiting for the next file.
constexpr size_t MAX_IDLE_HELPERS = 4;

struct Settings {
    std::mutex lock;
    int timeout_seconds = 60;
    MemoryBudget budget{default_memory_budget()};
};

Settings& settings() {
    static Settings s;
    return s;
}

// Set by interrupt_decodes; a lock-free atomic, so that a signal handler may set it.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// How often a decode in progress looks at `interrupted`.
constexpr int INTERRUPT_CHECK_MS = 100;

// Where an installation puts it relative to the program (so a moved prefix still works),
// else beside the program (the build folder), else where the configured installation put it.
QByteArray helper_program() {
    static const QByteArray program = [] {
        if (const char* chosen = std::getenv("TESSAVO_DECODE_HELPER"); chosen && *chosen)
            return QByteArray(chosen);
        const QDir bin = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).dir();
        for (const QString& candidate :
             {QDir::cleanPath(bin.filePath(QStringLiteral(TESSAVO_DECODE_HELPER_FROM_BIN))),
              bin.filePath(QStringLiteral("tessavo-decode"))}) {
            if (QFileInfo(candidate).isExecutable()) return QFile::encodeName(candidate);
        }
        return QByteArray(TESSAVO_INSTALLED_DECODE_HELPER);
    }();
    return program;
}

struct Helper {
    pid_t pid = -1;
    int socket = -1;
    QString root;
};

// How a helper ended, for the failure message.
QString describe_end(int status, int timeout_seconds) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGXCPU)
            return QStringLiteral("used more than %1 s of processor time").arg(2 * timeout_seconds);
        if (signal == SIGKILL)
            return QStringLiteral("the decoder was killed (signal 9), most likely out of memory");
        return QStringLiteral("the decoder crashed (signal %1)").arg(signal);
    }
    if (WIFEXITED(status))
        return QStringLiteral("the decoder stopped unexpectedly (exit code %1)")
            .arg(WEXITSTATUS(status));
    return QStringLiteral("the decoder stopped unexpectedly");
}

// Killing is harmless when the helper has already died, and it makes sure that one that
// only closed its socket cannot make waitpid wait for ever.
int end_helper(Helper& helper) {
    int status = 0;
    if (helper.pid > 0) {
        kill(helper.pid, SIGKILL);
        while (waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (helper.socket >= 0) close(helper.socket);
    helper = Helper{};
    return status;
}

// The zygote and every helper end the moment this process does (PR_SET_PDEATHSIG), but the
// kernel sends that signal when the *thread* that started them ends: a worker or preview
// thread that finishes would take the helpers of every other thread with it. So they are
// started from a thread of their own that lasts as long as the program.
void run_on_lasting_thread(const std::function<void()>& work) {
    struct Lasting {
        std::mutex lock;
        std::condition_variable changed;
        const std::function<void()>* pending = nullptr;
    };
    static Lasting* lasting = [] {
        auto* l = new Lasting;  // never destroyed: the thread may wait on it at exit
        std::thread([l] {
            std::unique_lock guard(l->lock);
            for (;;) {
                l->changed.wait(guard, [l] { return l->pending != nullptr; });
                (*l->pending)();
                l->pending = nullptr;
                l->changed.notify_all();
            }
        }).detach();
        return l;
    }();
    std::unique_lock guard(lasting->lock);
    lasting->changed.wait(guard, [] { return lasting->pending == nullptr; });
    lasting->pending = &work;
    lasting->changed.notify_all();
    lasting->changed.wait(guard, [&] { return lasting->pending != &work; });
}

// The zygote that forks the helpers (see tessavo-decode): started on the first file, once
// per process, and again should it ever die.
class Zygote {
public:
    Helper fork_helper(const QString& root, qint64 memory_bytes, int timeout_seconds) {
        std::lock_guard guard(lock_);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (socket_ < 0) start();
            // Each helper may decode a picture this large unasked: a sixteenth of the budget,
            // at most a 2048 x 2048 picture.
            const qint64 free_bytes = std::min<qint64>(memory_bytes / 16, qint64(16) << 20);
            QByteArray request;
            QDataStream out(&request, QIODevice::WriteOnly);
            out << root << qint64((memory_bytes + HELPER_HEADROOM) >> 20)
                << qint32(2 * timeout_seconds) << free_bytes;
            int fd = -1;
            bool timed_out = false;
            QByteArray answer;
            if (send_message(socket_, request))
                answer = receive_message(socket_, 30000, fd, timed_out);
            qint64 pid = 0;
            QDataStream in(answer);
            in >> pid;
            if (fd >= 0 && pid > 0) {
                Helper helper;
                helper.pid = pid_t(pid);
                helper.socket = fd;
                helper.root = root;
                return helper;
            }
            if (fd >= 0) close(fd);
            stop();
        }
        throw Error(
            QStringLiteral("cannot start the decoder %1").arg(QFile::decodeName(helper_program())));
    }

    void stop() {
        if (socket_ < 0) return;
        close(socket_);  // it ends when its socket closes
        socket_ = -1;
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    void stop_locked() {
        std::lock_guard guard(lock_);
        stop();
    }

private:
    void start() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            throw Error(QStringLiteral("cannot start the decoder: %1")
                            .arg(QString::fromLocal8Bit(strerror(errno))));
        // Descriptor 3 in the zygote; dup2 onto itself would keep close-on-exec set.
        const int child_end = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
        close(ends[1]);
        const QByteArray program = helper_program();
        // Our process id, for the zygote to tell whether we died before it could ask to die
        // with us.
        QByteArray client = QByteArray::number(getpid());
        char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>("--zygote"),
                        client.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, child_end, 3);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // The converter's standard output is its user's, not a decoder's to write to.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // Decoders print warnings of their own; the converter prints one line per file.
        if (!std::getenv("TESSAVO_DECODE_STDERR"))
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int failed = 0;
        run_on_lasting_thread([&] {
            failed = posix_spawn(&pid_, program.constData(), &actions, nullptr, argv, environ);
        });
        posix_spawn_file_actions_destroy(&actions);
        close(child_end);
        if (failed != 0) {
            close(ends[0]);
            throw Error(
                QStringLiteral("cannot start the decoder %1: %2")
                    .arg(QFile::decodeName(program), QString::fromLocal8Bit(strerror(failed))));
        }
        socket_ = ends[0];
    }

    std::mutex lock_;
    int socket_ = -1;
    pid_t pid_ = -1;
};

Zygote& zygote() {
    static Zygote* z = new Zygote;  // never destroyed: it ends when the process does
    return *z;
}

class Pool {
public:
    Helper take(const QString& root) {
        qint64 memory = 0;
        int timeout = 0;
        {
            std::lock_guard guard(lock_);
            for (auto it = idle_.begin(); it != idle_.end(); ++it) {
                if (it->root != root) continue;
                Helper helper = *it;
                idle_.erase(it);
                return helper;
            }
        }
        {
            std::lock_guard guard(settings().lock);
            memory = settings().budget.total();
            timeout = settings().timeout_seconds;
        }
        return zygote().fork_helper(root, memory, timeout);
    }

    void give_back(Helper helper) {
        Helper surplus;
        {
            std::lock_guard guard(lock_);
            idle_.push_back(helper);
            if (idle_.size() <= MAX_IDLE_HELPERS) return;
            surplus = idle_.front();
            idle_.erase(idle_.begin());
        }
        end_helper(surplus);
    }

    // Closing its socket ends a waiting helper; waiting for it counts its processor time in
    // ours, as the time of a process's children is.
    void close_idle() {
        std::vector<Helper> ended;
        {
            std::lock_guard guard(lock_);
            ended.swap(idle_);
        }
        for (Helper& helper : ended) {
            close(helper.socket);
            while (waitpid(helper.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // Helpers started with other limits are not reused.
    void forget_idle() {
        std::vector<Helper> ended;
        {
            std::lock_guard guard(lock_);
            ended.swap(idle_);
        }
        for (Helper& helper : ended) end_helper(helper);
    }

private:
    std::mutex lock_;
    std::vector<Helper> idle_;
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: helpers end when the process does
    return *p;
}

// `path` with every link resolved, for any bytes of its name; empty when nothing is there.
QString real_path(const QString& path) {
    char* resolved = ::realpath(encode_file_name(path).constData(), nullptr);
    if (!resolved) return {};
    const QString real = decode_file_name(QByteArray(resolved));
    std::free(resolved);
    return real;
}

// The folder a helper may read: where the file really is, so that a link to a file
// elsewhere still opens. Resolving a path takes a system call per component, so the
// folders of a batch are resolved once each.
QString readable_root(const QString& path) {
    if (struct stat link{};
        ::lstat(encode_file_name(path).constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        const QString real = real_path(path);
        if (!real.isEmpty()) return folder_part(real);
    }
    const QString folder = folder_part(absolute_path(path));
    static std::mutex lock;
    static QHash<QString, QString> resolved;
    std::lock_guard guard(lock);
    if (const auto it = resolved.constFind(folder); it != resolved.constEnd()) return it.value();
    QString real = real_path(folder);
    if (real.isEmpty()) return folder;  // missing: the helper reports it
    if (resolved.size() > 1024) resolved.clear();
    resolved.insert(folder, real);
    return real;
}

// A file's share of the memory budget, given back when the last owner lets go.
struct BudgetHold {
    MemoryBudget& budget;
    qint64 bytes = 0;
    ~BudgetHold() { budget.release(bytes); }
};

struct Result {
    std::vector<QImage> images;
    QByteArray exif, xmp;
    QSize source_size;
    std::shared_ptr<const BudgetHold> hold;
};

// Runs one request in a helper and returns its result, which has at least one image unless
// `may_be_empty`.
Result run(const QString& path, const QByteArray& request, bool may_be_empty = false) {
    int timeout_seconds = 60;
    {
        std::lock_guard guard(settings().lock);
        timeout_seconds = settings().timeout_seconds;
    }
    MemoryBudget& budget = settings().budget;
    const auto was_interrupted = [&] {
        return Interrupted(path + QStringLiteral(": interrupted"));
    };
    if (interrupted.load()) throw was_interrupted();
    Helper helper = pool().take(readable_root(path));
    const auto hold = std::make_shared<BudgetHold>(budget);
    qint64& held = hold->bytes;
    const auto fail = [&](const QString& reason) -> Error {
        const int status = end_helper(helper);
        if (reason.isEmpty() && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
            throw was_interrupted();
        return Error(QStringLiteral("%1: %2").arg(
            path, reason.isEmpty() ? describe_end(status, timeout_seconds) : reason));
    };

    if (!send_message(helper.socket, request)) throw fail({});
    // Time spent waiting for the memory budget does not count against the file.
    auto remaining = std::chrono::milliseconds(qint64(timeout_seconds) * 1000);
    for (;;) {
        int fd = -1;
        bool timed_out = false;
        const Clock::time_point waited_from = Clock::now();
        const QByteArray message = receive_message(
            helper.socket, int(std::clamp<qint64>(remaining.count(), 0, INTERRUPT_CHECK_MS)), fd,
            timed_out);
        remaining -=
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waited_from);
        // A result that came is taken: only a wait is cut short.
        if (message.isEmpty() && interrupted.load()) {
            end_helper(helper);
            throw was_interrupted();
        }
        if (timed_out && remaining.count() > 0) continue;
        if (timed_out || (message.isEmpty() && remaining.count() <= 0))
            throw fail(QStringLiteral("took longer than %1 s").arg(timeout_seconds));
        if (message.isEmpty()) throw fail({});

        QDataStream in(message);
        qint32 kind = 0;
        in >> kind;
        if (Kind(kind) == Kind::Admit) {
            if (fd >= 0) close(fd);
            qint64 bytes = 0;
            in >> bytes;
            if (in.status() != QDataStream::Ok || bytes <= 0)
                throw fail(QStringLiteral("the decoder sent an inconsistent result"));
            const QString refusal = budget.acquire(bytes, held);
            QByteArray answer;
            QDataStream out(&answer, QIODevice::WriteOnly);
            if (refusal.isEmpty()) {
                held = bytes;
                out << qint32(Kind::Admitted);
            } else {
                out << qint32(0) << QStringLiteral("%1: %2").arg(path, refusal);
            }
            if (!send_message(helper.socket, answer)) throw fail({});
            continue;
        }
        if (Kind(kind) != Kind::Result) {
            if (fd >= 0) close(fd);
            throw fail(QStringLiteral("the decoder sent an inconsistent result"));
        }
        bool ok = false;
        QString error;
        QByteArray described;
        Result result;
        in >> ok >> error >> described >> result.exif >> result.xmp >> result.source_size;
        result.hold = hold;
        if (in.status() != QDataStream::Ok) {
            if (fd >= 0) close(fd);
            throw fail(QStringLiteral("the decoder sent an inconsistent result"));
        }
        if (!ok) {
            if (fd >= 0) close(fd);
            pool().give_back(helper);
            throw Error(error.contains(path) ? error : QStringLiteral("%1: %2").arg(path, error));
        }
        QDataStream images_in(described);
        try {
            result.images = read_images(fd, images_in);
        } catch (const Error& e) {
            throw fail(e.message());
        }
        if ((result.images.empty() && !may_be_empty) ||
            (!result.images.empty() && result.images.front().isNull()))
            throw fail(QStringLiteral("the decoder sent no image"));
        pool().give_back(helper);
        return result;
    }
}

}  // namespace

void set_decode_limits(const DecodeLimits& limits) {
    {
        std::lock_guard guard(settings().lock);
        settings().timeout_seconds = limits.timeout_seconds > 0 ? limits.timeout_seconds : 60;
    }
    settings().budget.set_total(limits.memory_bytes > 0 ? limits.memory_bytes
                                                        : default_memory_budget());
    pool().forget_idle();
}

void interrupt_decodes() {
    interrupted.store(true);
}

void end_decode_helpers() {
    pool().close_idle();
    zygote().stop_locked();
}

DecodeLimits decode_limits() {
    std::lock_guard guard(settings().lock);
    return {settings().timeout_seconds, settings().budget.total()};
}

PreparedSource decode_prepared_source(const QString& path, const QString& format,
                                      const ConvertOptions& options) {
    QByteArray request;
    QDataStream(&request, QIODevice::WriteOnly)
        << qint32(Kind::Prepare) << path << format << options;
    Result result = run(path, request);
    PreparedSource prepared;
    prepared.image = std::move(result.images.front());
    for (size_t i = 1; i < result.images.size(); ++i)
        prepared.icon_entries.push_back(std::move(result.images[i]));
    prepared.exif = std::move(result.exif);
    prepared.xmp = std::move(result.xmp);
    prepared.memory_hold = std::move(result.hold);
    return prepared;
}

QImage decode_opened_source(const QString& path, const QString& format,
                            const ConvertOptions& options) {
    QByteArray request;
    QDataStream(&request, QIODevice::WriteOnly)
        << qint32(Kind::Decode) << path << format << options;
    return std::move(run(path, request).images.front());
}

QImage decode_for_preview(const QString& path) {
    QByteArray request;
    QDataStream(&request, QIODevice::WriteOnly) << qint32(Kind::Preview) << path;
    return std::move(run(path, request).images.front());
}

FirstPicture decode_first_picture(const QString& path, QSize box) {
    QByteArray request;
    QDataStream(&request, QIODevice::WriteOnly) << qint32(Kind::FirstPicture) << path << box;
    Result result = run(path, request, true);
    if (result.images.empty()) return {};
    const QSize size = result.source_size;
    if (size.isEmpty() || result.images.front().width() > size.width() ||
        result.images.front().height() > size.height())
        throw Error(QStringLiteral("%1: the decoder sent an inconsistent result").arg(path));
    return {std::move(result.images.front()), size};
}

}  // namespace tessavo
