#include "core/bridge/native_ports.h"

#include <QCoreApplication>
#include <QEvent>
#include <mutex>
#include <stdexcept>

#include <core_abi/value_object.h>
#include <thread_handoff/qt_post.h>

namespace app::generated_bridge {
namespace {

const QEvent::Type kDelivery = static_cast<QEvent::Type>(QEvent::registerEventType());

struct Delivery {
  std::int64_t port;
  Value value;
};
using DeliveryEvent = thread_handoff::PostedEvent<Delivery>;

// Anything but a [0, value] item ends a stream: the port closes at once, so that
// what the core posts after it is refused rather than dropped later.
bool endsStream(const gs_vo& message) {
  if (message.type != GS_ARRAY || message.value.as_array.length < 1) return true;
  const gs_vo* first = message.value.as_array.values[0];
  if (!first) return true;
  if (first->type == GS_INT32) return first->value.as_int32 != 0;
  if (first->type == GS_INT64) return first->value.as_int64 != 0;
  return true;
}

// The post function carries no context, so the owner of each open port is found
// here. This table and its lock are the only state the windows share: the post
// function may run on any thread.
class PortTable {
 public:
  static PortTable& instance() {
    static PortTable table;
    return table;
  }

  std::int64_t open(PortHub* hub, PortHub::Use use) {
    std::lock_guard lock(m_mutex);
    std::int64_t port = ++m_lastPort;
    m_ports.emplace(port, Entry{hub, use});
    return port;
  }

  void close(std::int64_t port) {
    std::lock_guard lock(m_mutex);
    m_ports.erase(port);
  }

  void closeAll(PortHub* hub) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_ports, [hub](const auto& item) { return item.second.hub == hub; });
  }

  bool post(std::int64_t port, const gs_vo* message) {
    std::lock_guard lock(m_mutex);
    auto it = m_ports.find(port);
    if (it == m_ports.end() || message == nullptr) return false;
    PortHub* hub = it->second.hub;
    if (it->second.use == PortHub::Use::once || endsStream(*message)) m_ports.erase(it);
    // Under the lock: the hub cannot go away before the event is queued, and
    // once it goes Qt drops its queued events.
    thread_handoff::postEvent(
        hub, new DeliveryEvent(kDelivery, Delivery{port, Value::copyOf(*message, Value::External::adopt)}));
    return true;
  }

 private:
  struct Entry {
    PortHub* hub;
    PortHub::Use use;
  };
  std::mutex m_mutex;
  std::int64_t m_lastPort = 0;
  std::unordered_map<std::int64_t, Entry> m_ports;
};

}  // namespace

PortHub::PortHub() = default;

PortHub::~PortHub() {
  PortTable::instance().closeAll(this);
}

std::int64_t PortHub::open(Use use, Handler handler) {
  std::int64_t port = PortTable::instance().open(this, use);
  m_handlers.emplace(port, Slot{use, std::move(handler)});
  return port;
}

void PortHub::close(std::int64_t port) {
  PortTable::instance().close(port);
  m_handlers.erase(port);
}

void PortHub::claimFrame() {
  if (m_frameClaimed) throw std::logic_error("this window already has a bridge");
  m_frameClaimed = true;
}

bool PortHub::post(std::int64_t port, gs_vo* message) {
  return PortTable::instance().post(port, message);
}

bool PortHub::event(QEvent* event) {
  if (event->type() != kDelivery) return QObject::event(event);
  Delivery& delivery = static_cast<DeliveryEvent*>(event)->payload();
  auto it = m_handlers.find(delivery.port);
  // A port closed after the post was accepted (a cancelled stream) drops it.
  if (it == m_handlers.end()) return true;
  // The handler may close its own port or open others: call it off the map.
  Handler handler;
  if (it->second.use == Use::once) {
    handler = std::move(it->second.handler);
    m_handlers.erase(it);
  } else {
    handler = it->second.handler;
  }
  handler(std::move(delivery.value));
  return true;
}

}  // namespace app::generated_bridge
