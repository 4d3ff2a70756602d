/*
 * Runs a handler's body and turns a std::exception into one line on stderr, flushed at once.
 */
#include "app/guarded.h"

#include <cstdio>
#include <exception>

namespace tessavo {

void run_guarded(const char* handler, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "tessavo: %s failed: %s\n", handler, failure.what());
        std::fflush(stderr);
    }
}

}  // namespace tessavo
