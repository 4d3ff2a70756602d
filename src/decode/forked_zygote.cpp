#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "decode/decode_client.h"
#include "decode/helper_process.h"
#include "decode/sandbox.h"
#include "decode/source_metadata.h"

namespace tessavo {
namespace {

// Threads of this process; fork is safe only while it is the one.
int thread_count() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

void fork_zygote() {
    if (std::getenv("TESSAVO_DECODE_HELPER")) return;
    if (thread_count() != 1) return;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
    const pid_t client = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        return;
    }
    if (pid > 0) {
        close(ends[1]);
        adopt_decode_zygote(ends[0], pid);
        return;
    }
    // What tessavo-decode gets when it is started as a program: the socket as descriptor 3,
    // /dev/null for input and output (and for errors, unless asked), and nothing else open.
    const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (dup2(ends[1], 3) != 3 || null_in < 0 || null_out < 0 || dup2(null_in, 0) != 0 ||
        dup2(null_out, 1) != 1 || (!std::getenv("TESSAVO_DECODE_STDERR") && dup2(null_out, 2) != 2))
        _exit(1);
    decode::close_descriptors_from(4);
    decode::zygote_main(client);
}

}  // namespace

void start_decode_zygote() {
    fork_zygote();  // returns in this process only: the zygote never comes back
    refuse_reading_metadata_here();
}

}  // namespace tessavo
