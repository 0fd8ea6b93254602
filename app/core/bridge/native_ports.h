// Receive ports of a window: endpoints with a process-unique 64-bit id that the
// core posts value objects to, from any thread. Delivery is always queued to the
// thread of the window's PortHub, never made inside the post, in posting order.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "core/bridge/value.h"

struct gs_vo;

namespace app::generated_bridge {

class PortHub : public QObject {
 public:
  using Handler = std::function<void(Value)>;
  enum class Use { once, many };

  PortHub();
  // Closes every port of the window: later posts to them answer false.
  ~PortHub() override;

  // A single-use port closes with its first accepted post.
  std::int64_t open(Use use, Handler handler);
  void close(std::int64_t port);
  std::size_t openPorts() const { return m_handlers.size(); }

  // The call frame is one per window.
  void claimFrame();

  // The post function handed to the core; one function for the whole process.
  static bool post(std::int64_t port, gs_vo* message);

 protected:
  bool event(QEvent* event) override;

 private:
  struct Slot {
    Use use;
    Handler handler;
  };
  std::unordered_map<std::int64_t, Slot> m_handlers;
  bool m_frameClaimed = false;
};

}  // namespace app::generated_bridge
