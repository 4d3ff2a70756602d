/* Every open in the decode helper goes through here, the libraries' as well (the helper
 * exports these symbols, so they come before the C library's). An SVG may name a FIFO, a
 * device or a socket beside it; opening one for reading would block the decoder for ever
 * or read without end. Such files are refused at once, as if access were denied. A program
 * that forks its own zygote carries this guard too; its own opens pass straight on. */

#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

/* /dev/null, /dev/zero, /dev/random and /dev/urandom: libraries read these. */
static int harmless_device(dev_t device) {
    const unsigned minor_number = minor(device);
    return major(device) == 1 &&
           (minor_number == 3 || minor_number == 5 || minor_number == 8 || minor_number == 9);
}

extern int tessavo_helper_guards_on;

static int guarded_openat(int folder, const char* path, int flags, mode_t mode) {
    if ((flags & O_PATH) || !tessavo_helper_guards_on)
        return (int)syscall(SYS_openat, folder, path, flags, mode);
    /* Without O_NONBLOCK, opening a FIFO waits for a writer before anything can be checked. */
    const int fd = (int)syscall(SYS_openat, folder, path, flags | O_NONBLOCK, mode);
    if (fd < 0) return fd;
    struct stat info;
    if (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) ||
                                   (S_ISCHR(info.st_mode) && harmless_device(info.st_rdev)))) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    /* Reads of a regular file or a folder never wait, with the flag or without: it is taken
     * back only from the devices, which saves two system calls on every source opened. */
    if (!(flags & O_NONBLOCK) && S_ISCHR(info.st_mode))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

static mode_t mode_argument(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return guarded_openat(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return guarded_openat(AT_FDCWD, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return guarded_openat(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return guarded_openat(folder, path, flags, mode);
}
