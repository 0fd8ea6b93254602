/*
 * Keeps routes by event name and runs a route's check, then its handler; `set` and `expect` each
 * change their own part of a route.
 */
#include "session/event_routes.h"

namespace app::models {

void EventRoutes::set(const QString& name, Handler handler) {
  auto it = m_routes.find(name);
  if (handler) {
    if (it == m_routes.end()) it = m_routes.insert(name, Route{});
    it->handler = std::move(handler);
  } else if (it != m_routes.end()) {
    // An expected name keeps its entry and check, so its events still count as known.
    if (it->expected)
      it->handler = nullptr;
    else
      m_routes.erase(it);
  }
}

void EventRoutes::expect(const QString& name, Check check) {
  Route& route = m_routes[name];
  route.check = std::move(check);
  route.expected = true;
}

QCoro::Task<bool> EventRoutes::handle(QString name, QJsonObject event, EventSource source) const {
  const auto it = m_routes.constFind(name);
  if (it == m_routes.cend()) co_return false;
  // A refused event is still a known one.
  if (it->check && !it->check(event)) co_return true;
  // A copy: the handler may be replaced while this event waits in it.
  const Handler handler = it->handler;
  if (handler) co_await handler(event, source);
  co_return true;
}

}  // namespace app::models
