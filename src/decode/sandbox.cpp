#include "decode/sandbox.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "engine/file_names.h"

#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef PR_CAP_AMBIENT
#define PR_CAP_AMBIENT 47
#define PR_CAP_AMBIENT_CLEAR_ALL 4
#endif

namespace tessavo::decode {
namespace {

constexpr __u64 READ_RIGHTS =
    LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_EXECUTE;

// Every file right up to Landlock ABI 3: whatever is handled and not granted is denied.
// (ABI 5's device ioctl right is left alone: /dev/null and /dev/urandom are opened.)
__u64 handled_rights(int abi) {
    __u64 rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    return rights;
}

// Folders decoding reads besides the source's own: shared libraries and Qt's plugins,
// fonts and their configuration (SVG text), locale data, and the few kernel files that
// libraries read about themselves and the processor count.
QStringList system_folders() {
    QStringList folders{"/usr",
                        "/lib",
                        "/lib64",
                        "/etc",
                        "/var/cache/fontconfig",
                        "/proc/self",
                        "/sys/devices/system/cpu",
                        "/dev/null",
                        "/dev/urandom"};
    const QString home = QDir::homePath();
    if (!home.isEmpty() && home != QLatin1String("/"))
        folders << home + "/.cache/fontconfig" << home + "/.fonts" << home + "/.local/share/fonts"
                << home + "/.config/fontconfig";
    return folders;
}

// The ruleset's attributes as kernels from Landlock ABI 6 take them; the system's headers
// may be older. The kernel reads only the first `size` bytes it is given.
struct RulesetAttributes {
    __u64 handled_access_fs = 0;
    __u64 handled_access_net = 0;
    __u64 scoped = 0;
};
constexpr __u64 SCOPE_ABSTRACT_UNIX_SOCKET = 1ULL << 0;
constexpr __u64 SCOPE_SIGNAL = 1ULL << 1;

QString restrict_file_system(const QString& root) {
    const int abi =
        int(syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION));
    if (abi <= 0) return QStringLiteral("Landlock unavailable");
    RulesetAttributes attributes;
    attributes.handled_access_fs = handled_rights(abi);
    size_t size = sizeof(__u64);
    if (abi >= 6) {
        // No signals to, and no abstract sockets of, processes outside the sandbox: the
        // seccomp rules cover the signal calls known today, this covers any to come.
        attributes.scoped = SCOPE_ABSTRACT_UNIX_SOCKET | SCOPE_SIGNAL;
        size = sizeof attributes;
    }
    const int ruleset = int(syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
    if (ruleset < 0) return QStringLiteral("Landlock ruleset refused");
    QStringList folders = system_folders();
    folders.prepend(root);
    for (const QString& folder : folders) {
        // By its bytes: the source's folder may have a name that is not UTF-8.
        const int fd = open(encode_file_name(folder).constData(), O_PATH | O_CLOEXEC);
        if (fd < 0) continue;  // absent on this system
        landlock_path_beneath_attr rule{};
        rule.parent_fd = fd;
        rule.allowed_access = READ_RIGHTS & attributes.handled_access_fs;
        // A file (not a folder) takes only the rights that apply to files.
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode))
            rule.allowed_access &= ~__u64(LANDLOCK_ACCESS_FS_READ_DIR);
        syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
        close(fd);
    }
    const long restricted = syscall(SYS_landlock_restrict_self, ruleset, 0);
    close(ruleset);
    return restricted == 0 ? QString() : QStringLiteral("Landlock restriction refused");
}

// libseccomp may be older than the kernel: a call it cannot name by number is skipped.
int resolve(const char* name) {
    return seccomp_syscall_resolve_name(name);
}

QString filter_system_calls() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) return QStringLiteral("seccomp unavailable");
    const auto deny = [&](int call, int error) {
        if (call >= 0) seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), call, 0);
    };
    // Sockets (io_uring makes them without socket()), programs, tracing, other processes'
    // memory, and whatever changes a file other than by writing it: Landlock has no rights
    // for modes, owners, times or extended attributes, and links, renames and device nodes
    // are refused here whatever folder Landlock would allow.
    for (const char* name :
         {"socket", "socketpair", "io_uring_setup", "io_uring_enter", "io_uring_register", "execve",
          "execveat", "ptrace", "process_vm_readv", "process_vm_writev", "process_madvise", "creat",
          "truncate", "tkill", "pidfd_send_signal", "chmod", "fchmod", "fchmodat", "fchmodat2",
          "chown", "fchown", "lchown", "fchownat", "utime", "utimes", "futimesat", "utimensat",
          "setxattr", "lsetxattr", "fsetxattr", "removexattr", "lremovexattr", "fremovexattr",
          "link", "linkat", "unlink", "unlinkat", "rename", "renameat", "renameat2", "mknod",
          "mknodat", "symlink", "symlinkat",
          // No decoder measured here needs any of these.
          "mount", "umount2", "pivot_root", "bpf", "perf_event_open", "userfaultfd", "keyctl",
          "add_key", "request_key", "personality", "setns", "unshare"})
        deny(resolve(name), EACCES);
    deny(SCMP_SYS(openat2), ENOSYS);  // its flags sit behind a pointer; callers fall back to openat
    // Opening for writing, creating or truncating: the flags are the second argument of
    // open and the third of openat.
    const auto deny_flags = [&](int call, unsigned arg) {
        for (scmp_datum_t bits : {scmp_datum_t(O_WRONLY), scmp_datum_t(O_RDWR)})
            seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), call, 1,
                             scmp_arg_cmp{arg, SCMP_CMP_MASKED_EQ, O_ACCMODE, bits});
        for (scmp_datum_t bits : {scmp_datum_t(O_CREAT), scmp_datum_t(O_TRUNC)})
            seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), call, 1,
                             scmp_arg_cmp{arg, SCMP_CMP_MASKED_EQ, bits, bits});
    };
    deny_flags(SCMP_SYS(open), 1);
    deny_flags(SCMP_SYS(openat), 2);
    // Signals only to itself (abort() raises SIGABRT through tgkill on its own process).
    const scmp_datum_t self = scmp_datum_t(getpid());
    for (const int call :
         {SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo)})
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 1,
                         scmp_arg_cmp{0, SCMP_CMP_NE, self, 0});
    const int loaded = seccomp_load(filter);
    seccomp_release(filter);
    return loaded == 0 ? QString() : QStringLiteral("seccomp filter refused");
}

// Root's powers (reading any file, changing owners, ...) are of no use to a decoder.
QString drop_capabilities() {
    bool dropped = true;
    for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap) {
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EPERM) dropped = false;
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    if (syscall(SYS_capset, &header, none) != 0) dropped = false;
    return dropped ? QString() : QStringLiteral("capabilities kept");
}

}  // namespace

void close_descriptors_from(int first) {
    if (close_range(unsigned(first), ~0U, 0) == 0) return;
    for (int fd = first; fd < 65536; ++fd) close(fd);  // a kernel older than close_range
}

bool has_capabilities() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return true;  // cannot tell: assume the worst
    for (const QByteArray& line : status.readAll().split('\n')) {
        if ((line.startsWith("CapEff:") || line.startsWith("CapBnd:")) &&
            line.mid(7).trimmed().toULongLong(nullptr, 16) != 0)
            return true;
    }
    return false;
}

QString enter_sandbox(const QString& root) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // a crashing decoder leaves no core file behind
    QStringList missing;
    if (const QString why = drop_capabilities(); !why.isEmpty()) missing << why;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        missing << QStringLiteral("no_new_privs refused");
    if (const QString why = restrict_file_system(root); !why.isEmpty()) missing << why;
    if (const QString why = filter_system_calls(); !why.isEmpty()) missing << why;
    return missing.join(QStringLiteral(", "));
}

}  // namespace tessavo::decode
