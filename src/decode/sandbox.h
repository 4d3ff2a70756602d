#pragma once

#include <QString>

namespace tessavo::decode {

// What the helper gives up once it has started (see the README for the full list):
// core dumps; new privileges; with Landlock, reading anywhere but `root` and the system
// folders that decoding needs, and writing anywhere; with seccomp, creating sockets,
// running programs, tracing or signalling other processes, and opening files for writing.
// Returns a description of what could not be applied (empty when everything was).
QString enter_sandbox(const QString& root);

}  // namespace tessavo::decode
