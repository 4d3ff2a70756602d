#pragma once
// The decode helpers' side of the programs: tessavo-decode's own entry, and the zygote a
// program forks from itself at the start of main (see start_decode_zygote).

#include <sys/types.h>

extern "C" {
// Non-zero in the zygote and its helpers: the open() guard and the zeroing malloc act only
// there. A program that forks its zygote carries both, and its own calls pass straight on.
extern int tessavo_helper_guards_on;
}

namespace tessavo::decode {

inline int& helper_guards_on = tessavo_helper_guards_on;

// tessavo-decode's main: `--zygote CLIENT_PID` with the socket on descriptor 3, or
// `--check-sandbox ROOT OUTSIDE_FILE`.
int helper_main(int argc, char** argv);

// Serves the zygote's socket (descriptor 3) for `client` until it closes; never returns.
[[noreturn]] void zygote_main(pid_t client);

}  // namespace tessavo::decode

namespace tessavo {

// Forks the decode zygote from this program, to be called first thing in main while the
// process has one thread (fork copies only the calling thread, and a lock another thread
// held would stay locked in the copy for ever). The helpers then start as forks of a process
// that has already loaded every library, instead of a second program that loads them again:
// that start cost two to three times what a batch of small icons costs to convert. Does
// nothing when TESSAVO_DECODE_HELPER is set (to another helper program, or empty for the
// installed one), or when a thread already runs; the client then starts that program.
void start_decode_zygote();

}  // namespace tessavo
