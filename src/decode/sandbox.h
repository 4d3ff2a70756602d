#pragma once

#include <QString>

namespace tessavo::decode {

// What the helper gives up once it has started (see the README for the full list):
// core dumps; capabilities; new privileges; with Landlock, reading anywhere but `root` and
// the system folders that decoding needs, writing anywhere, and (ABI 6+) signalling or
// reaching abstract sockets outside; with seccomp, creating sockets (io_uring included),
// running programs, tracing or signalling other processes, opening files for writing and
// changing any file's mode, owner, times, attributes or links.
// Returns a description of what could not be applied (empty when everything was).
QString enter_sandbox(const QString& root);

// The system call filter of enter_sandbox alone (no_new_privs must be set first). Returns
// what could not be applied.
QString filter_system_calls();

// Makes what enter_sandbox needs that is the same for every helper (the system call filter,
// the system folders' names). Called in the zygote before it forks any helper; a process
// that has not called it makes it on entering.
void prepare_sandbox();

// Closes every descriptor from `first` on: whatever the converter's caller left open and
// inheritable (a redirection, a file of the shell's) is not the helper's to use.
void close_descriptors_from(int first);

// Whether the process still holds any capability, effective or in its bounding set.
bool has_capabilities();

}  // namespace tessavo::decode
