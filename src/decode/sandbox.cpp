#include "decode/sandbox.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "decode/private_files.h"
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

// Everything a helper's sandbox needs that is the same for every helper, made once in the
// zygote (prepare_sandbox) so that a helper enters its sandbox with system calls alone. A
// freshly forked helper pays a copy-on-write fault for every page it writes: building the
// system call filter with libseccomp and the folder list with Qt cost each helper some 80
// faults and 3 ms, more than a batch of small icons takes to decode.
struct SandboxPlan {
    int landlock_abi = 0;
    std::vector<QByteArray> system_folders;  // and files; as opened: by their bytes
    std::vector<sock_filter> filter;         // compiled; empty when libseccomp could not
    std::uint32_t native_arch = 0;           // AUDIT_ARCH_* of this build, for signal_filter
    QString filter_missing;
};

std::vector<sock_filter> compiled(scmp_filter_ctx filter) {
    // libseccomp 2.5 exports a filter to a descriptor only.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    std::vector<sock_filter> program;
    if (seccomp_export_bpf(filter, ends[1]) == 0) {
        close(ends[1]);
        ends[1] = -1;
        sock_filter instruction{};
        while (read(ends[0], &instruction, sizeof instruction) == sizeof instruction)
            program.push_back(instruction);
    }
    close(ends[0]);
    if (ends[1] >= 0) close(ends[1]);
    return program;
}

// libseccomp may be older than the kernel: a call it cannot name by number is skipped.
int resolve(const char* name) {
    return seccomp_syscall_resolve_name(name);
}

// Every rule but the one on signals, which names the helper's own process (signal_filter).
SandboxPlan make_plan() {
    SandboxPlan plan;
    plan.landlock_abi =
        int(syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION));
    for (const QString& folder : system_folders())
        plan.system_folders.push_back(encode_file_name(folder));
    // Read in the sandbox when a file's metadata is kept; outside /usr in a build folder.
    plan.system_folders.push_back(encode_file_name(exiv2_module_file()));
    plan.native_arch = seccomp_arch_native();

    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) {
        plan.filter_missing = QStringLiteral("seccomp unavailable");
        return plan;
    }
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
    plan.filter = compiled(filter);
    seccomp_release(filter);
    if (plan.filter.empty()) plan.filter_missing = QStringLiteral("seccomp filter not compiled");
    return plan;
}

const SandboxPlan& plan() {
    static const SandboxPlan made = make_plan();
    return made;
}

QString restrict_file_system(const QString& root) {
    const int abi = plan().landlock_abi;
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
    const auto allow = [&](const char* folder) {
        const int fd = open(folder, O_PATH | O_CLOEXEC);
        if (fd < 0) return;  // absent on this system
        landlock_path_beneath_attr rule{};
        rule.parent_fd = fd;
        rule.allowed_access = READ_RIGHTS & attributes.handled_access_fs;
        // A file (not a folder) takes only the rights that apply to files.
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode))
            rule.allowed_access &= ~__u64(LANDLOCK_ACCESS_FS_READ_DIR);
        syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
        close(fd);
    };
    // By its bytes: the source's folder may have a name that is not UTF-8.
    allow(encode_file_name(root).constData());
    for (const QByteArray& folder : plan().system_folders) allow(folder.constData());
    const long restricted = syscall(SYS_landlock_restrict_self, ruleset, 0);
    close(ruleset);
    return restricted == 0 ? QString() : QStringLiteral("Landlock restriction refused");
}

// Signals only to itself (abort() raises SIGABRT through tgkill on its own process): the
// one rule that names the helper, so written here rather than compiled with the others.
// A call of another architecture is left to the main filter, which ends the process.
std::array<sock_filter, 15> signal_filter(std::uint32_t arch, pid_t self) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint32_t low = offsetof(seccomp_data, args[0]), high = low + 4;
#else
    constexpr std::uint32_t high = offsetof(seccomp_data, args[0]), low = high + 4;
#endif
    const auto load = [](std::uint32_t offset) {
        return sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset);
    };
    const auto jump_if = [](std::uint32_t value, std::uint8_t yes, std::uint8_t no) {
        return sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, yes, no);
    };
    const sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    const sock_filter refuse = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
    return {load(offsetof(seccomp_data, arch)),
            jump_if(arch, 1, 0),
            allow,
            load(offsetof(seccomp_data, nr)),
            jump_if(SYS_kill, 4, 0),
            jump_if(SYS_tgkill, 3, 0),
            jump_if(SYS_rt_sigqueueinfo, 2, 0),
            jump_if(SYS_rt_tgsigqueueinfo, 1, 0),
            allow,
            load(low),
            jump_if(std::uint32_t(self), 0, 3),
            load(high),
            jump_if(0, 0, 1),
            allow,
            refuse};
}

template <typename Program>
bool load_filter(const Program& program) {
    const sock_fprog loaded{static_cast<unsigned short>(program.size()),
                            const_cast<sock_filter*>(program.data())};
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &loaded) == 0;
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

QString filter_system_calls() {
    if (!plan().filter_missing.isEmpty()) return plan().filter_missing;
    const bool loaded =
        load_filter(plan().filter) && load_filter(signal_filter(plan().native_arch, getpid()));
    return loaded ? QString() : QStringLiteral("seccomp filter refused");
}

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

void prepare_sandbox() {
    plan();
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
