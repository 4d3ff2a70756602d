#include "decode/sandbox.h"

#include <fcntl.h>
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

namespace tessavo::decode {
namespace {

constexpr __u64 READ_RIGHTS =
    LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_EXECUTE;

// Every right the kernel's Landlock knows: whatever is handled and not granted is denied.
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

QString restrict_file_system(const QString& root) {
    const int abi =
        int(syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION));
    if (abi <= 0) return QStringLiteral("Landlock unavailable");
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = handled_rights(abi);
    const int ruleset =
        int(syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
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

QString filter_system_calls() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) return QStringLiteral("seccomp unavailable");
    const auto deny = [&](int call, int error) {
        seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), call, 0);
    };
    for (int call :
         {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(execve), SCMP_SYS(execveat),
          SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev),
          SCMP_SYS(creat), SCMP_SYS(truncate), SCMP_SYS(tkill), SCMP_SYS(pidfd_send_signal)})
        deny(call, EACCES);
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
    seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(kill), 1,
                     scmp_arg_cmp{0, SCMP_CMP_NE, self, 0});
    seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(tgkill), 1,
                     scmp_arg_cmp{0, SCMP_CMP_NE, self, 0});
    const int loaded = seccomp_load(filter);
    seccomp_release(filter);
    return loaded == 0 ? QString() : QStringLiteral("seccomp filter refused");
}

}  // namespace

QString enter_sandbox(const QString& root) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // a crashing decoder leaves no core file behind
    QStringList missing;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        missing << QStringLiteral("no_new_privs refused");
    if (const QString why = restrict_file_system(root); !why.isEmpty()) missing << why;
    if (const QString why = filter_system_calls(); !why.isEmpty()) missing << why;
    return missing.join(QStringLiteral(", "));
}

}  // namespace tessavo::decode
