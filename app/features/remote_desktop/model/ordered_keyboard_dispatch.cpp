/*
 * Runs queued operations one after another through a single pump coroutine. send() starts the pump
 * if none is running; the pump shares ownership of the state, so it can finish its current call
 * after the dispatch is destroyed. Entries carry the generation they were queued under, and
 * raising it outdates them.
 */
#include "features/remote_desktop/model/ordered_keyboard_dispatch.h"

#include <QDebug>
#include <exception>

#include "features/remote_desktop/log.h"

namespace app::models {

struct OrderedKeyboardDispatch::State {
  struct Item {
    Operation operation;
    int generation;
  };
  std::deque<Item> queue;
  int generation = 0;
  bool running = false;
  // The dispatch is gone: a pump still waiting stops after its call.
  bool closed = false;
};

OrderedKeyboardDispatch::OrderedKeyboardDispatch() : m_state(std::make_shared<State>()) {}

OrderedKeyboardDispatch::~OrderedKeyboardDispatch() {
  m_state->closed = true;
  m_state->queue.clear();
}

void OrderedKeyboardDispatch::send(Operation operation) {
  m_state->queue.push_back({std::move(operation), m_state->generation});
  if (!m_state->running) (void)pump(m_state);
}

void OrderedKeyboardDispatch::discardPending() {
  ++m_state->generation;
}

int OrderedKeyboardDispatch::generation() const {
  return m_state->generation;
}

bool OrderedKeyboardDispatch::idle() const {
  return !m_state->running && m_state->queue.empty();
}

QCoro::Task<void> OrderedKeyboardDispatch::pump(std::shared_ptr<State> state) {
  state->running = true;
  while (!state->closed && !state->queue.empty()) {
    State::Item item = std::move(state->queue.front());
    state->queue.pop_front();
    // Discarded entries are skipped only here, so idle() stays false until the pump has passed
    // them.
    if (item.generation != state->generation) continue;
    try {
      co_await item.operation();
    } catch (const std::exception& e) {
      qCDebug(lcRemoteDesktop).noquote() << "[InputModel] A key event failed: " + QString::fromUtf8(e.what());
    }
  }
  // Cleared last, so a send() during an operation only queues and never starts a second pump.
  state->running = false;
}

}  // namespace app::models
