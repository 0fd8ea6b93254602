// A stream of decoded items from the core. Nothing reaches the core until the
// stream is first listened to; it ends on the end item, on an error (delivered
// to the listener first) or when the listener cancels.
#pragma once

#include <QPointer>
#include <exception>
#include <functional>
#include <memory>

#include "core/bridge/native_ports.h"
#include "core/bridge/reply.h"

namespace app::generated_bridge {

namespace detail {

struct StreamStateBase {
  QPointer<PortHub> hub;
  std::int64_t port = 0;
  bool active = false;
  std::function<void(std::exception_ptr)> onError;
  std::function<void()> onDone;

  void stop() {
    if (!active) return;
    active = false;
    if (hub) hub->close(port);
  }
  void fail(std::exception_ptr error) {
    stop();
    if (onError) onError(error);
  }
};

// Opens a many-use port and makes the native call (`call` throws when the symbol
// is missing or an argument cannot be encoded; that error goes to the stream).
void startStream(PortHub& hub, const std::shared_ptr<StreamStateBase>& state,
                 std::function<void(std::int64_t)> call, PortHub::Handler handler);

}  // namespace detail

// Keeps a listener attached; cancelling (or dropping it) stops the reading.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::shared_ptr<detail::StreamStateBase> state) : m_state(std::move(state)) {}
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  ~Subscription() { cancel(); }

  void cancel() {
    if (m_state) m_state->stop();
  }
  bool active() const { return m_state && m_state->active; }

 private:
  std::shared_ptr<detail::StreamStateBase> m_state;
};

template <class T>
class Stream {
 public:
  using Decoder = T (*)(const Value&);

  Stream(PortHub& hub, Decoder decoder, std::function<void(std::int64_t)> call)
      : m_hub(&hub), m_decoder(decoder), m_call(std::move(call)) {}

  // One listener per stream. Errors arrive through onError and end the stream;
  // onDone tells a normal end.
  Subscription listen(std::function<void(T)> onItem, std::function<void(std::exception_ptr)> onError = {},
                      std::function<void()> onDone = {}) {
    if (!m_call) throw std::logic_error("a stream is listened to once");
    auto state = std::make_shared<detail::StreamStateBase>();
    state->onError = std::move(onError);
    state->onDone = std::move(onDone);
    std::weak_ptr<detail::StreamStateBase> weak = state;
    auto handler = [weak, decoder = m_decoder, onItem = std::move(onItem)](Value reply) {
      auto s = weak.lock();
      if (!s || !s->active) return;
      if (isEndOfStream(reply)) {
        s->stop();
        if (s->onDone) s->onDone();
        return;
      }
      std::optional<T> item;
      try {
        item.emplace(decoder(replyPayload(reply)));
      } catch (...) {
        s->fail(std::current_exception());
        return;
      }
      onItem(std::move(*item));
    };
    detail::startStream(*m_hub, state, std::exchange(m_call, nullptr), std::move(handler));
    return Subscription(std::move(state));
  }

 private:
  QPointer<PortHub> m_hub;
  Decoder m_decoder;
  std::function<void(std::int64_t)> m_call;
};

}  // namespace app::generated_bridge
