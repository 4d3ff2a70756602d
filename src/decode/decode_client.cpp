#include "decode/decode_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QHash>

#include "decode/image_transfer.h"
#include "decode/memory_budget.h"
#include "decode/messages.h"
#include "decode/private_files.h"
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
// Helpers kept waiting for the next file: as many as the threads that decode at once in
// the window (the preview loader's) and in a batch of the usual -j.
constexpr size_t MAX_IDLE_HELPERS = 4;
// A fork takes milliseconds; a zygote that has not answered in this long is stuck (or
// stopped in a debugger), and is replaced.
constexpr int ZYGOTE_ANSWER_MS = 30000;
// The timeout counts the processor time of the file's helper, so that a file does not fail
// for waiting on a busy machine. A helper that waits on nothing we can see (a decoder
// sleeping, or stopped) is ended by wall-clock time, this many times the timeout: a batch
// runs one file per core, so a decoder is kept from the processor that long only when
// several other programs are as busy as the batch.
constexpr int WALL_SECONDS_PER_CPU_SECOND = 5;
// The helper's own processor limit (RLIMIT_CPU) lies this far past the timeout: it stops a
// helper should the client miss the moment, and the client, which looks every
// INTERRUPT_CHECK_MS, normally ends the helper first with the clearer message.
constexpr int CPU_LIMIT_MARGIN_SECONDS = 2;
// Folders whose real path is remembered: far more than a batch's folders, and a bound on
// the memory of a window left open over many folders.
constexpr qsizetype MAX_RESOLVED_FOLDERS = 1024;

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

QByteArray helper_program() {
    static const QByteArray program = [] {
        if (const char* chosen = std::getenv("TESSAVO_DECODE_HELPER"); chosen && *chosen)
            return QByteArray(chosen);
        return QFile::encodeName(private_file(QStringLiteral("tessavo-decode")));
    }();
    return program;
}

struct Helper {
    pid_t pid = -1;
    int socket = -1;
    QString root;
    // Its processor-time clock, found once: finding it checks that the process exists,
    // a system call that each file would otherwise repeat.
    clockid_t cpu_clock{};
    bool has_cpu_clock = false;
};

// How a helper ended, for the failure message.
Reason describe_end(int status, int timeout_seconds) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGXCPU)
            return Reason(Failure::TookProcessorTime, {QString::number(timeout_seconds)});
        if (signal == SIGKILL) return Failure::DecoderKilled;
        return Reason(Failure::DecoderCrashed, {QString::number(signal)});
    }
    if (WIFEXITED(status))
        return Reason(Failure::DecoderExited, {QString::number(WEXITSTATUS(status))});
    return Failure::DecoderStopped;
}

// The memory that decoders use beyond what they declare (an SVG filter's intermediate
// pictures, an image that an SVG pulls in) is not admitted by the budget. So the resident
// memory of the helpers at work is watched, and when its sum passes the budget, less what
// the files already handed back hold in this process, the largest helper is ended and its
// file fails "out of memory". Address-space limits alone would let every helper grow to the
// whole budget at once.
class MemoryWatch {
public:
    // Looks every WATCH_INTERVAL_MS: memory that a decoder fills at several GB/s passes the
    // budget by at most what it fills in that time, which WATCH_MARGIN covers.
    static constexpr int WATCH_INTERVAL_MS = 20;
    // Over the budget, for the helpers' own memory (libraries, stacks, allocator slack
    // that no file declares): part of the fixed margin that the whole process tree keeps
    // within above --memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitizers keep shadow memory and a quarantine of freed blocks among the helper's own
    // pages: hundreds of MiB that are theirs, not the decoder's.
    static constexpr qint64 WATCH_MARGIN = qint64(1024) << 20;
#else
    static constexpr qint64 WATCH_MARGIN = qint64(128) << 20;
#endif

    void watch(pid_t pid) {
        std::lock_guard guard(lock_);
        busy_[pid] = false;
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
        helper_busy_.notify_one();
    }

    // Stops watching `pid`, before it is waited for (after which its id may be reused).
    // Returns whether it was ended for passing the budget.
    bool forget(pid_t pid) {
        std::lock_guard guard(lock_);
        const auto it = busy_.find(pid);
        if (it == busy_.end()) return false;
        const bool ended = it->second;
        busy_.erase(it);
        return ended;
    }

    void set_limit(qint64 bytes) {
        limit_.store(bytes);
    }
    void hold_in_client(qint64 bytes) {
        in_client_ += bytes;
    }

private:
    // The helper's resident memory that is its own: not the pages of files it maps (the
    // libraries), nor the shared memory it hands pixels over in, which the client counts.
    static qint64 own_resident_bytes(pid_t pid) {
        char name[32];
        std::snprintf(name, sizeof name, "/proc/%d/statm", int(pid));
        QFile statm(QString::fromLatin1(name));
        if (!statm.open(QIODevice::ReadOnly)) return 0;
        const QList<QByteArray> fields = statm.read(128).split(' ');
        if (fields.size() < 3) return 0;
        static const qint64 page = sysconf(_SC_PAGESIZE);
        return std::max<qint64>(fields[1].toLongLong() - fields[2].toLongLong(), 0) * page;
    }

    void run() {
        std::unique_lock guard(lock_);
        for (;;) {
            // With no file in a helper, nothing can grow: the thread sleeps until one starts,
            // rather than waking a window left open fifty times a second.
            helper_busy_.wait(guard, [this] { return !busy_.empty(); });
            guard.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(WATCH_INTERVAL_MS));
            guard.lock();
            qint64 total = 0, largest = 0;
            pid_t largest_pid = -1;
            for (const auto& [pid, ended] : busy_) {
                if (ended) continue;
                const qint64 bytes = own_resident_bytes(pid);
                total += bytes;
                if (bytes > largest) largest = bytes, largest_pid = pid;
            }
            if (largest_pid > 0 && total > limit_.load() - in_client_.load() + WATCH_MARGIN) {
                kill(largest_pid, SIGKILL);
                busy_[largest_pid] = true;
            }
        }
    }

    std::mutex lock_;
    std::condition_variable helper_busy_;
    std::map<pid_t, bool> busy_;  // helper -> ended for memory
    bool started_ = false;
    std::atomic<qint64> limit_{default_memory_budget()};
    std::atomic<qint64> in_client_{0};
};

MemoryWatch& memory_watch() {
    static MemoryWatch* w = new MemoryWatch;  // never destroyed: its thread lasts
    return *w;
}

// Killing is harmless when the helper has already died, and it makes sure that one that
// only closed its socket cannot make waitpid wait for ever.
int end_helper(Helper& helper) {
    int status = 0;
    if (helper.pid > 0) {
        memory_watch().forget(helper.pid);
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

// The zygote that forks the helpers (see tessavo-decode): the one the program forked from
// itself at its start (start_decode_zygote), else tessavo-decode started on the first file;
// started again should it ever die.
class Zygote {
public:
    Helper fork_helper(const QString& root, qint64 memory_bytes, int timeout_seconds,
                       bool for_vector) {
        std::lock_guard guard(lock_);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (socket_ < 0) start();
            // Each helper may decode a picture this large unasked: a sixteenth of the budget,
            // at most a 2048 x 2048 picture.
            StartHelper request;
            request.root = root;
            request.memory_mib = (memory_bytes + HELPER_HEADROOM) >> 20;
            request.cpu_seconds = timeout_seconds + CPU_LIMIT_MARGIN_SECONDS;
            request.free_bytes = std::min<qint64>(memory_bytes / 16, qint64(16) << 20);
            request.for_vector = for_vector;
            int fd = -1;
            bool timed_out = false;
            QByteArray answer;
            if (send_message(socket_, request.write()))
                answer = receive_message(socket_, ZYGOTE_ANSWER_MS, fd, timed_out);
            if (const auto started = HelperStarted::read(answer); started && fd >= 0) {
                Helper helper;
                helper.pid = pid_t(started->pid);
                helper.socket = fd;
                helper.root = root;
                helper.has_cpu_clock = clock_getcpuclockid(helper.pid, &helper.cpu_clock) == 0;
                return helper;
            }
            if (fd >= 0) close(fd);
            if (pid_ > 0) kill(pid_, SIGKILL);  // a stuck zygote would not end on its own
            stop();
        }
        throw Error(Failure::CannotStartDecoderProgram, {QFile::decodeName(helper_program())});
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

    void adopt(int socket, pid_t pid) {
        std::lock_guard guard(lock_);
        stop();
        socket_ = socket;
        pid_ = pid;
    }

private:
    void start() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            throw Error(Reason(Failure::CannotStartDecoder).then(system_error(errno)));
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
            throw Error(Reason(Failure::CannotStartDecoderProgram, {QFile::decodeName(program)})
                            .then(system_error(failed)));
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
    Helper take(const QString& root, bool for_vector) {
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
        return zygote().fork_helper(root, memory, timeout, for_vector);
    }

    void give_back(Helper helper) {
        // Ended for memory between sending its result and now: not reused.
        if (memory_watch().forget(helper.pid)) {
            end_helper(helper);
            return;
        }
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

    // Ends the waiting helpers: when the process ends, and when the limits change (helpers
    // started with other limits are not reused). Waiting for them counts their processor
    // time in ours, as the time of a process's children is.
    void end_idle() {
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
    if (resolved.size() > MAX_RESOLVED_FOLDERS) resolved.clear();
    resolved.insert(folder, real);
    return real;
}

// Only a hint for the zygote, which loads the SVG renderer before forking a helper for the
// first file that may need it; what the file is, the helper finds out from its bytes.
bool looks_like_vector(const QString& path) {
    return path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".svgz"), Qt::CaseInsensitive);
}

// A file's share of the memory budget, given back when the last owner lets go.
struct BudgetHold {
    MemoryBudget& budget;
    qint64 bytes = 0;
    bool in_client = false;  // the file's result has been handed back
    ~BudgetHold() {
        if (in_client) memory_watch().hold_in_client(-bytes);
        budget.release(bytes);
    }
};

struct Decoded {
    std::vector<QImage> images;
    OutputMetadata metadata;
    QSize source_size;
    QByteArray entries;  // an icon's entries, for that request
    std::shared_ptr<const BudgetHold> hold;
};

// A conversion's decode in progress, which cancel_conversions ends by killing its helper.
// The decode leaves before its helper is reaped or handed on, so the process id killed is
// always that helper's, never a later process's.
class Conversion {
public:
    Conversion(pid_t helper, bool registered) : helper_(helper), registered_(registered) {
        if (!registered_) return;
        std::lock_guard guard(lock());
        all().push_back(this);
    }
    ~Conversion() { leave(); }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    void leave() {
        if (!registered_) return;
        std::lock_guard guard(lock());
        std::erase(all(), this);
        registered_ = false;
    }
    bool cancelled() const { return cancelled_.load(); }

    static void cancel_all() {
        std::lock_guard guard(lock());
        for (Conversion* conversion : all()) {
            conversion->cancelled_.store(true);
            kill(conversion->helper_, SIGKILL);  // its socket closes: the wait ends at once
        }
    }

private:
    static std::mutex& lock() {
        static std::mutex* m = new std::mutex;  // never destroyed: used until the process ends
        return *m;
    }
    static std::vector<Conversion*>& all() {
        static auto* v = new std::vector<Conversion*>;
        return *v;
    }

    pid_t helper_;
    bool registered_;
    std::atomic<bool> cancelled_{false};
};

// The processor time a helper has used on a file, all its threads counted, from the first
// look on. Reading another process's clock is a system call, and most files are answered
// before the first look (a wait of INTERRUPT_CHECK_MS) is due; a file that takes longer
// starts counting then. What it used before that, a tenth of a second per thread at most,
// falls within the helper's own limit, which the helper arms when the file starts and
// which lies CPU_LIMIT_MARGIN_SECONDS past the timeout.
class HelperClock {
public:
    explicit HelperClock(const Helper& helper)
        : clock_(helper.cpu_clock), valid_(helper.has_cpu_clock) {}
    // 0 on the first look, and when the helper's clock cannot be read (it has died:
    // waitpid tells how).
    qint64 used_ms() {
        if (!valid_) return 0;
        const qint64 now = now_ms();
        if (!started_) {
            started_ = true;
            from_ms_ = now;
        }
        return std::max<qint64>(now - from_ms_, 0);
    }

private:
    qint64 now_ms() const {
        timespec t{};
        if (clock_gettime(clock_, &t) != 0) return from_ms_;
        return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    }
    clockid_t clock_{};
    bool valid_ = false;
    bool started_ = false;
    qint64 from_ms_ = 0;
};

}  // namespace

// One request sent to a helper, its result not yet taken: the helper works on it while the
// caller does something else. A result never taken ends its helper, which may be in the
// middle of the file. A `conversion` may be cancelled (cancel_conversions).
class decode::InFlight {
public:
    InFlight(const QString& path, const QByteArray& request, bool conversion)
        : path_(path),
          helper_(take_helper(path)),
          cancellable_(helper_.pid, conversion),
          hold_(std::make_shared<BudgetHold>(settings().budget)),
          cpu_(helper_) {
        {
            std::lock_guard guard(settings().lock);
            timeout_seconds_ = settings().timeout_seconds;
        }
        memory_watch().watch(helper_.pid);
        if (!send_message(helper_.socket, request)) throw fail({});
    }
    ~InFlight() {
        if (helper_.pid < 0) return;
        cancellable_.leave();
        end_helper(helper_);
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

    // Waits for the result, which has at least one image unless `may_be_empty`; once only.
    Decoded result(bool may_be_empty);

private:
    static Helper take_helper(const QString& path) {
        if (interrupted.load()) throw Interrupted(path, Failure::Interrupted);
        return pool().take(readable_root(path), looks_like_vector(path));
    }

    Interrupted was_interrupted() const { return Interrupted(path_, Failure::Interrupted); }

    // Ends the helper and gives the error the file fails with (or throws Interrupted).
    Error fail(const Reason& reason) {
        cancellable_.leave();
        if (memory_watch().forget(helper_.pid)) {
            end_helper(helper_);
            return Error(Reason::about(path_, Failure::OutOfMemory)
                             .then(Failure::DecodersPassedBudget,
                                   {QString::number(settings().budget.total() >> 20)}));
        }
        const int status = end_helper(helper_);
        if (cancellable_.cancelled()) throw was_interrupted();
        if (reason.isEmpty() && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
            throw was_interrupted();
        return Error(
            (reason.isEmpty() ? describe_end(status, timeout_seconds_) : reason).naming(path_));
    }

    // The helper goes back to the pool for the next file: its answer came whole.
    void hand_back() {
        cancellable_.leave();
        pool().give_back(helper_);
        helper_ = Helper{};
    }

    QString path_;
    Helper helper_;
    Conversion cancellable_;
    std::shared_ptr<BudgetHold> hold_;
    HelperClock cpu_;
    int timeout_seconds_ = 60;
};

Decoded decode::InFlight::result(bool may_be_empty) {
    MemoryBudget& budget = settings().budget;
    qint64& held = hold_->bytes;
    const qint64 cpu_limit_ms = qint64(timeout_seconds_) * 1000;
    const int wall_seconds = WALL_SECONDS_PER_CPU_SECOND * timeout_seconds_;
    // Time spent waiting for the memory budget does not count against the file.
    auto remaining = std::chrono::milliseconds(qint64(wall_seconds) * 1000);
    for (;;) {
        int fd = -1;
        bool timed_out = false;
        const Clock::time_point waited_from = Clock::now();
        const QByteArray message = receive_message(
            helper_.socket, int(std::clamp<qint64>(remaining.count(), 0, INTERRUPT_CHECK_MS)), fd,
            timed_out);
        remaining -=
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waited_from);
        // A result that came is taken: only a wait is cut short.
        if (message.isEmpty() && (interrupted.load() || cancellable_.cancelled())) {
            cancellable_.leave();
            end_helper(helper_);
            throw was_interrupted();
        }
        if (message.isEmpty() && cpu_.used_ms() > cpu_limit_ms)
            throw fail(Reason(Failure::TookProcessorTime, {QString::number(timeout_seconds_)}));
        if (timed_out && remaining.count() > 0) continue;
        if (timed_out || (message.isEmpty() && remaining.count() <= 0))
            throw fail(Reason(Failure::TookLonger, {QString::number(wall_seconds)}));
        if (message.isEmpty()) throw fail({});

        if (kind_of(message) == Kind::Admit) {
            if (fd >= 0) close(fd);
            const auto admit = Admit::read(message);
            if (!admit) throw fail(Failure::DecoderInconsistent);
            Admitted answer{budget.acquire(admit->bytes, held)};
            if (answer.refusal.isEmpty())
                held = admit->bytes;
            else
                answer.refusal = answer.refusal.naming(path_);
            if (!send_message(helper_.socket, answer.write())) throw fail({});
            continue;
        }
        const auto sent = Result::read(message);
        if (!sent) {
            if (fd >= 0) close(fd);
            throw fail(Failure::DecoderInconsistent);
        }
        if (!sent->ok()) {
            if (fd >= 0) close(fd);
            hand_back();
            throw Error(sent->error.naming(path_));
        }
        Decoded result;
        result.metadata = sent->metadata;
        result.source_size = sent->source_size;
        result.entries = sent->entries;
        result.hold = hold_;
        QDataStream images_in(sent->described);
        try {
            result.images = read_images(fd, images_in);
        } catch (const Error& e) {
            throw fail(e.reason());
        }
        if ((result.images.empty() && !may_be_empty) ||
            (!result.images.empty() && result.images.front().isNull()))
            throw fail(Failure::DecoderSentNoImage);
        hand_back();  // a result that came stands
        hold_->in_client = true;
        memory_watch().hold_in_client(held);
        return result;
    }
}

namespace {

// Runs one request in a helper and returns its result, which has at least one image unless
// `may_be_empty`.
Decoded run(const QString& path, const QByteArray& request, bool may_be_empty = false,
            bool conversion = false) {
    return InFlight(path, request, conversion).result(may_be_empty);
}

PreparedSource prepared_of(Decoded result) {
    PreparedSource prepared;
    prepared.image = std::move(result.images.front());
    for (size_t i = 1; i < result.images.size(); ++i)
        prepared.icon_entries.push_back(std::move(result.images[i]));
    prepared.metadata = std::move(result.metadata);
    prepared.memory_hold = std::move(result.hold);
    return prepared;
}

}  // namespace

void set_decode_limits(const DecodeLimits& limits) {
    {
        std::lock_guard guard(settings().lock);
        settings().timeout_seconds = limits.timeout_seconds > 0 ? limits.timeout_seconds : 60;
    }
    settings().budget.set_total(limits.memory_bytes > 0 ? limits.memory_bytes
                                                        : default_memory_budget());
    memory_watch().set_limit(settings().budget.total());
    pool().end_idle();
}

void interrupt_decodes() {
    interrupted.store(true);
}

void cancel_conversions() {
    Conversion::cancel_all();
}

void end_decode_helpers() {
    pool().end_idle();
    zygote().stop_locked();
}

void adopt_decode_zygote(int socket, pid_t pid) {
    zygote().adopt(socket, pid);
}

DecodeLimits decode_limits() {
    std::lock_guard guard(settings().lock);
    return {settings().timeout_seconds, settings().budget.total()};
}

PreparedSource decode_prepared_source(const QString& path, const QString& format,
                                      const ConvertOptions& options) {
    return prepared_of(run(path, PrepareRequest{path, format, options}.write(), false, true));
}

namespace {

// What stands at `path`, as far as a decode of it can tell: the file a link leads to, its
// identity, size and times (a rewrite in place changes the modification time, a rename onto
// it the identity). Empty when nothing readable is there.
QByteArray file_stamp(const QString& path) {
    struct stat info {};
    if (::stat(encode_file_name(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    const qint64 fields[] = {qint64(info.st_dev),          qint64(info.st_ino),
                             qint64(info.st_size),         qint64(info.st_mtim.tv_sec),
                             qint64(info.st_mtim.tv_nsec), qint64(info.st_ctim.tv_sec),
                             qint64(info.st_ctim.tv_nsec)};
    return QByteArray(reinterpret_cast<const char*>(fields), sizeof fields);
}

}  // namespace

PreparedSourceAhead::PreparedSourceAhead(const QString& path, const QString& format,
                                         const ConvertOptions& options)
    : request_(PrepareRequest{path, format, options}.write()), file_stamp_(file_stamp(path)) {
    // Taken before the helper opens the file, so that any change after it shows at the turn.
    if (file_stamp_.isEmpty()) return;  // nothing to read ahead: the turn reports why
    try {
        in_flight_ = std::make_unique<InFlight>(path, request_, true);
    } catch (const Error&) {
        // Not started (no helper, or interrupted): the file's own turn decodes it, and
        // reports what stood in the way then.
    }
}

PreparedSourceAhead::~PreparedSourceAhead() = default;
PreparedSourceAhead::PreparedSourceAhead(PreparedSourceAhead&&) noexcept = default;
PreparedSourceAhead& PreparedSourceAhead::operator=(PreparedSourceAhead&&) noexcept = default;

bool PreparedSourceAhead::started_for(const QString& path, const QString& format,
                                      const ConvertOptions& options) const {
    return in_flight_ && request_ == PrepareRequest{path, format, options}.write() &&
           file_stamp_ == file_stamp(path);
}

void PreparedSourceAhead::drop() {
    in_flight_.reset();
}

PreparedSource PreparedSourceAhead::take() {
    const std::unique_ptr<InFlight> in_flight = std::move(in_flight_);
    return prepared_of(in_flight->result(false));
}

std::vector<IconEntryPicture> decode_icon_entries(const QString& path) {
    Decoded result = run(path, IconEntriesRequest{path}.write(), true);
    const auto inconsistent = [&] { return Error(path, Failure::DecoderInconsistent); };
    // Every entry that decoded has its picture, of the size it is listed with, in order.
    QDataStream in(result.entries);
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count < 1 || count > MAX_ICON_ENTRIES + 1)
        throw inconsistent();
    std::vector<IconEntryPicture> entries(static_cast<size_t>(count));
    size_t next_picture = 0;
    for (IconEntryPicture& entry : entries) {
        in >> entry.size >> entry.retina >> entry.error;
        if (in.status() != QDataStream::Ok) throw inconsistent();
        if (!entry.error.isEmpty()) continue;
        if (next_picture == result.images.size()) throw inconsistent();
        entry.picture = std::move(result.images[next_picture++]);
        if (entry.picture.isNull() || entry.picture.size() != entry.size ||
            entry.picture.format() != QImage::Format_ARGB32)
            throw inconsistent();
    }
    if (next_picture != result.images.size()) throw inconsistent();
    return entries;
}

QImage decode_opened_source(const QString& path, const QString& format,
                            const ConvertOptions& options) {
    return std::move(run(path, DecodeRequest{path, format, options}.write()).images.front());
}

QImage decode_for_preview(const QString& path) {
    return std::move(run(path, PreviewRequest{path}.write()).images.front());
}

FirstPicture decode_first_picture(const QString& path, QSize box) {
    Decoded result = run(path, FirstPictureRequest{path, box}.write(), true);
    if (result.images.empty()) return {};
    const QSize size = result.source_size;
    if (size.isEmpty() || result.images.front().width() > size.width() ||
        result.images.front().height() > size.height())
        throw Error(path, Failure::DecoderInconsistent);
    return {std::move(result.images.front()), size};
}

}  // namespace tessavo
