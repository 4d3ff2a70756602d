#include "engine/file_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include <QFile>
#include <QRandomGenerator>

#include "engine/errors.h"
#include "engine/file_names.h"
#include "engine/path_parts.h"

namespace tessavo {
namespace {

// Short on purpose: a name of any length that fits the file system must stay writable.
// Hidden, and ".part" is no image extension, so no scan takes it for a source.
QByteArray temporary_name(const QByteArray& folder) {
    return folder + "/.tsv" +
           QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0') +
           ".part";
}

// The names temporary_name makes, and no other.
bool is_our_temporary_name(const char* name) {
    const size_t length = std::strlen(name);
    if (length != 17 || std::strncmp(name, ".tsv", 4) != 0 || std::strcmp(name + 12, ".part") != 0)
        return false;
    for (size_t i = 4; i < 12; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(name[i]))
            return false;
    return true;
}

// A KILL between the two steps of replacing a file leaves a temporary name behind (nothing
// can catch that signal). The first write of a run into a folder removes such names of ours,
// once they are clearly nobody's work in progress: a file being written is younger.
void remove_stale_temporary_files(const QByteArray& folder) {
    static std::mutex lock;
    static std::set<QByteArray> cleaned;
    {
        std::lock_guard guard(lock);
        if (!cleaned.insert(folder).second) return;
    }
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return;
    const time_t stale = ::time(nullptr) - 60;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        if (is_our_temporary_name(entry->d_name) &&
            ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_mtime < stale)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Names of temporary files that exist on disk right now, for the signal handler to remove.
// Fixed slots, so the handler can read them without allocating or locking.
constexpr int SLOTS = 16;
constexpr size_t NAME_BYTES = 4096;
struct PendingName {
    std::atomic<bool> used{false};
    char name[NAME_BYTES];
};
// Zero-initialised at load time, in pages nobody touches until a name is written.
constinit PendingName pending[SLOTS]{};

class Pending {
public:
    explicit Pending(const QByteArray& name) {
        if (size_t(name.size()) >= NAME_BYTES) return;
        for (int i = 0; i < SLOTS; ++i) {
            bool expected = false;
            if (!pending[i].used.load() &&
                pending[i].used.compare_exchange_strong(expected, true)) {
                std::memcpy(pending[i].name, name.constData(), size_t(name.size()) + 1);
                slot_ = i;
                return;
            }
        }
    }
    ~Pending() {
        if (slot_ >= 0) pending[slot_].used.store(false);
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

private:
    int slot_ = -1;
};

// INT and TERM end the process from whatever thread takes them, while other threads go on
// for a moment: a thread between creating a temporary name and renaming it could put the
// name back after the handler removed it. So a named step announces itself, and the
// handler, once it has said that the process is ending, waits for the steps in progress
// (all but its own thread's) before removing names; a step that starts after that waits
// for the end instead of creating anything.
std::atomic<bool> ending{false};
std::atomic<int> named_steps{0};
thread_local bool in_named_step = false;

class NamedStep {
public:
    NamedStep() {
        ++named_steps;
        in_named_step = true;
        if (ending.load()) {
            --named_steps;
            in_named_step = false;
            for (;;) ::pause();  // the handler ends the process
        }
    }
    ~NamedStep() {
        in_named_step = false;
        --named_steps;
    }
    NamedStep(const NamedStep&) = delete;
    NamedStep& operator=(const NamedStep&) = delete;
};

bool write_all(int fd, const QByteArray& bytes) {
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// A replaced file keeps its permissions; a new one gets 0666 less the umask.
std::optional<mode_t> existing_mode(const QByteArray& target) {
    struct stat info {};
    if (stat(target.constData(), &info) == 0) return info.st_mode & 07777;
    return std::nullopt;
}

void end_on_signal(int signal) {
    ending.store(true);
    const int own = in_named_step ? 1 : 0;
    while (named_steps.load() > own) {
        const timespec moment{0, 100'000};
        ::nanosleep(&moment, nullptr);
    }
    for (PendingName& slot : pending)
        if (slot.used.load()) ::unlink(slot.name);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void remove_temporary_files_on_interrupt() {
    std::signal(SIGINT, end_on_signal);
    std::signal(SIGTERM, end_on_signal);
}

// The bytes go into an unnamed file (O_TMPFILE) in the target's folder, which is linked in
// only once complete: a kill at any moment leaves nothing behind. Replacing an existing
// file takes a named step, linked and renamed over it at once. Where the file system has
// no unnamed files, a named temporary file is written and renamed, and removed by the handler
// remove_temporary_files_on_interrupt installs for INT and TERM. No fsync: it made a batch of small
// icons wait on the disk ten times longer than it computed; the rename is what must be atomic.
void write_file_atomically(const QString& path, const QByteArray& bytes) {
    const QByteArray target = encode_file_name(path);
    if (struct stat info{}; ::stat(target.constData(), &info) == 0 && S_ISDIR(info.st_mode))
        throw Error(path, Failure::FolderInTheWay);
    const QByteArray folder = encode_file_name(folder_part(absolute_path(path)));
    remove_stale_temporary_files(folder);
    const std::optional<mode_t> keep_mode = existing_mode(target);
    const mode_t mode = 0666;
    const auto fail = [&](int error) {
        return Error(Reason::about(path, Failure::CannotWrite).then(system_error(error)));
    };

    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    const bool unnamed = fd >= 0;
    QByteArray temporary;
    std::optional<NamedStep> step;  // outlives `registered`
    std::optional<Pending> registered;
    if (!unnamed) {
        step.emplace();
        for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {  // names may clash
            temporary = temporary_name(folder);
            registered.emplace(temporary);
            fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd < 0) registered.reset();
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) throw fail(errno);
    }
    if (!write_all(fd, bytes)) {
        const int error = errno ? errno : EIO;
        ::close(fd);
        if (!unnamed) ::unlink(temporary.constData());
        throw fail(error);
    }
    if (keep_mode) fchmod(fd, *keep_mode);

    int error = 0;
    if (unnamed) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) ==
            0) {
            ::close(fd);
            return;
        }
        if (errno != EEXIST) {
            error = errno;
        } else {
            step.emplace();
            for (int attempt = 0; attempt < 8; ++attempt) {
                temporary = temporary_name(folder);
                registered.emplace(temporary);
                if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, temporary.constData(),
                             AT_SYMLINK_FOLLOW) == 0)
                    break;
                registered.reset();
                error = errno;
                temporary.clear();
                if (error != EEXIST) break;
            }
        }
    }
    ::close(fd);
    if (!temporary.isEmpty()) {
        if (::rename(temporary.constData(), target.constData()) == 0) return;
        error = errno;
        ::unlink(temporary.constData());
    }
    throw fail(error ? error : EIO);
}

}  // namespace tessavo
