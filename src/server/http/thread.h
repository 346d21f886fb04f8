#pragma once

// Detached threads with a small stack (the HTTP worker pool's): hundreds of
// workers cost little memory, and an idle one gives its stack pages back.

#include <cstddef>
#include <functional>

#include "core/result.h"

namespace tovik::server::http {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kConnectionStackBytes = std::size_t{1024} * 1024;  // sanitizers need room of their own
#else
inline constexpr std::size_t kConnectionStackBytes = std::size_t{256} * 1024;
#endif

// Runs body on a new detached thread with kConnectionStackBytes of stack.
core::Status StartDetachedThread(std::function<void()> body);

// Gives the pages of the calling thread's stack below the current frame back
// to the system (an idle connection keeps only what it uses while waiting).
void ReleaseUnusedStack();

}  // namespace tovik::server::http
