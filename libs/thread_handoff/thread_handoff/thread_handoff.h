// Hands a value from one thread to another through a queue whose lock ThreadSanitizer
// cannot see (Qt's event queue): release before queuing, acquire on delivery, with the
// same token. Everything the sender wrote before the release is then known to happen
// before what the receiver does after the acquire. Empty in builds without the sanitizer.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define GLIM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GLIM_THREAD_SANITIZER 1
#endif
#endif

#ifdef GLIM_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace thread_handoff {

inline void handOffRelease([[maybe_unused]] void* token) {
#ifdef GLIM_THREAD_SANITIZER
  __tsan_release(token);
#endif
}

inline void handOffAcquire([[maybe_unused]] void* token) {
#ifdef GLIM_THREAD_SANITIZER
  __tsan_acquire(token);
#endif
}

}  // namespace thread_handoff
