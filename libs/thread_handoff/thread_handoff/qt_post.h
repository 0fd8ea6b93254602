// Work and events queued to an object's thread through Qt's event queue, with the
// hand-off told to ThreadSanitizer (Qt's own locks are invisible to it). Outside
// sanitizer builds these are the plain Qt calls.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "thread_handoff.h"

namespace thread_handoff {

#ifdef GLIM_THREAD_SANITIZER
namespace detail {

// Every move releases on the new copy's address at its end, so the copy Qt keeps
// carries all that was written before it; the call and the destruction acquire on
// that same address, as Qt may drop the call unrun when the receiver goes first.
template <typename F>
class HandedOff {
 public:
  explicit HandedOff(F f) : m_f(std::move(f)) { handOffRelease(this); }
  HandedOff(HandedOff&& other) : m_f(std::move(other.m_f)) { handOffRelease(this); }
  HandedOff& operator=(HandedOff&&) = delete;
  ~HandedOff() { handOffAcquire(this); }
  void operator()() {
    handOffAcquire(this);
    m_f();
    // The poster may hold the last reference and free the call on its own thread.
    handOffRelease(this);
  }

 private:
  F m_f;
};

}  // namespace detail
#endif

// Runs `f` on `receiver`'s thread on a later turn of its event loop, never inline;
// dropped unrun when the receiver is destroyed first.
template <typename F>
bool postCall(QObject* receiver, F&& f) {
#ifdef GLIM_THREAD_SANITIZER
  return QMetaObject::invokeMethod(receiver, detail::HandedOff<std::decay_t<F>>(std::forward<F>(f)),
                                   Qt::QueuedConnection);
#else
  return QMetaObject::invokeMethod(receiver, std::forward<F>(f), Qt::QueuedConnection);
#endif
}

// An event that carries `T` from the posting thread to the receiver's. The receiver
// reads the payload through payload(), which takes the hand-off.
template <typename T>
class PostedEvent final : public QEvent {
 public:
  PostedEvent(QEvent::Type type, T payload) : QEvent(type), m_payload(std::move(payload)) {}
  // Acquires too: Qt deletes an undelivered event when its receiver goes.
  ~PostedEvent() override { handOffAcquire(this); }

  T& payload() {
    handOffAcquire(this);
    return m_payload;
  }

#ifdef GLIM_THREAD_SANITIZER
  // Event filters read the type before the receiver takes the hand-off: the memory
  // starts untracked, and only the payload written here is checked.
  static void* operator new(std::size_t size) {
    __tsan_ignore_thread_begin();
    void* memory = ::operator new(size);
    __tsan_ignore_thread_end();
    return memory;
  }
  static void operator delete(void* memory) {
    ::operator delete(memory);
  }
#endif

 private:
  T m_payload;
};

// Queues the event for `receiver`; Qt owns it from here on.
template <typename T>
void postEvent(QObject* receiver, PostedEvent<T>* event, int priority = Qt::NormalEventPriority) {
  handOffRelease(event);
  QCoreApplication::postEvent(receiver, event, priority);
}

}  // namespace thread_handoff
