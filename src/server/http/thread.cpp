/*
 * Starts detached threads that own their body, and hands back stack pages a thread is not using.
 * The body travels to the new thread as a heap object whose ownership changes hands only once the
 * thread exists.
 */
#include "server/http/thread.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace tovik::server::http {

namespace {

void* runBody(void* argument) {
  // Takes over the object released by StartDetachedThread, so it is freed when the body returns.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

class ThreadAttributes {
 public:
  ThreadAttributes() { pthread_attr_init(&attributes_); }
  ~ThreadAttributes() { pthread_attr_destroy(&attributes_); }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_;
};

// The lowest address of the calling thread's stack, 0 when unknown.
std::uintptr_t stackLow() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* address = nullptr;
  std::size_t size = 0;
  int failed = pthread_attr_getstack(&attributes, &address, &size);
  pthread_attr_destroy(&attributes);
  return failed != 0 ? 0 : reinterpret_cast<std::uintptr_t>(address);
}

constexpr std::uintptr_t kKeptBelowFrame = 4 * 1024;  // the red zone and the calls made while idle

}  // namespace

void ReleaseUnusedStack() {
  // Looked up once per thread, as the bounds do not change between calls.
  thread_local const std::uintptr_t low = stackLow();
  if (low == 0) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // Keeps the subtraction below from passing the stack's low end and skips the call when less than
  // a page could be freed.
  if (frame < low + kKeptBelowFrame + page) return;
  // Rounds inwards to whole pages. With low 0x10000, frame 0x18800 and 4 KiB pages, the range is
  // 0x10000 to 0x17000. Its contents are lost, so it must stay clear of live frames.
  std::uintptr_t begin = (low + page - 1) / page * page;
  std::uintptr_t end = (frame - kKeptBelowFrame) / page * page;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

core::Status StartDetachedThread(std::function<void()> body) {
  ThreadAttributes attributes;
  pthread_attr_setstacksize(attributes.get(), kConnectionStackBytes);
  pthread_attr_setdetachstate(attributes.get(), PTHREAD_CREATE_DETACHED);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  int failure = pthread_create(&thread, attributes.get(), runBody, owned.get());
  // pthread_create returns the error number instead of setting errno. On this path owned still
  // frees the body.
  if (failure != 0) return core::Error(std::string("create thread: ") + std::strerror(failure));
  // The thread may already have run and deleted the body; release only forgets the pointer and
  // does not touch the object.
  owned.release();
  return {};
}

}  // namespace tovik::server::http
