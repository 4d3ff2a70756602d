#pragma once
// Qt aborts when an exception leaves a slot through the event loop. Every handler of the
// window runs its body through `run_guarded`: a failure is written to the standard error
// stream and the event loop carries on.

#include <functional>

namespace tessavo {

void run_guarded(const char* handler, const std::function<void()>& body);

}  // namespace tessavo
