// EventRoutes: the route table of a session's event stream, from an event's
// name to what handles it. The session's state model puts its own handlers in
// when it is made and names the events that other models take; those models
// (chat, file, server, printer, screenshot, shortcut, ...) put their handlers
// in by name when they join. One table per session container.
#pragma once

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <functional>

namespace app::models {

// What the dispatcher that handed an event on is bound to: the session and its
// peer ("" in the connection manager).
struct EventSource {
  QUuid sessionId;
  QString peerId;
};

class EventRoutes {
 public:
  // Throws (std::exception) for a member missing or of another type: the
  // dispatcher logs the event once and drops it.
  using Handler = std::function<QCoro::Task<void>(const QJsonObject& event, const EventSource& source)>;
  // Reads what every handler of a name relies on before it runs; false drops
  // the event without a word. It stays when the handler is replaced.
  using Check = std::function<bool(const QJsonObject& event)>;

  // The handler of `name`, in place of the one before; an empty one removes it.
  void set(const QString& name, Handler handler);
  // Names an event that a model takes once it joins: until then its events are
  // checked and dropped.
  void expect(const QString& name, Check check = {});

  // Handles one event of the name; false when the table does not know it.
  QCoro::Task<bool> handle(QString name, QJsonObject event, EventSource source) const;

 private:
  struct Route {
    Check check;
    Handler handler;
    // Named by `expect`: stays known without a handler.
    bool expected = false;
  };
  QHash<QString, Route> m_routes;
};

}  // namespace app::models
