// Sends a session's key events to the core one at a time, in typing order:
// each starts once the one before it has completed, a failed one does not stop
// those after it, and discardPending drops those not started yet.
#pragma once

#include <qcoro/qcorotask.h>
#include <deque>
#include <functional>
#include <memory>

namespace app::models {

class OrderedKeyboardDispatch {
 public:
  using Operation = std::function<QCoro::Task<void>()>;

  OrderedKeyboardDispatch();
  ~OrderedKeyboardDispatch();
  OrderedKeyboardDispatch(const OrderedKeyboardDispatch&) = delete;
  OrderedKeyboardDispatch& operator=(const OrderedKeyboardDispatch&) = delete;

  void send(Operation operation);
  // The one running finishes; the queued ones are skipped.
  void discardPending();
  int generation() const;
  // Nothing running or queued.
  bool idle() const;

 private:
  struct State;
  static QCoro::Task<void> pump(std::shared_ptr<State> state);
  std::shared_ptr<State> m_state;
};

}  // namespace app::models
