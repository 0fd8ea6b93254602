/*
 * Keeps one peer list in step with two events: a load event that replaces the records and a
 * presence event that only updates online flags. Both paths store the kind of update before
 * emitting changed(), so a listener can ask lastEvent() which one it was. Handlers are registered
 * in the constructor and taken out again in the destructor under the same event and name.
 */
#include "session/peers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>

#include "core/native_model.h"
#include "core/window_context.h"
#include "session/peer_match.h"

namespace app::models {

namespace {

const QString kOnlines = QStringLiteral("callback_query_onlines");

}  // namespace

Peers::Peers(QString name, QString loadEvent) : m_name(std::move(name)), m_loadEvent(std::move(loadEvent)) {}

Peers::Peers(WindowContext& ctx, QString name, QString loadEvent)
    : Peers(std::move(name), std::move(loadEvent)) {
  m_ctx = &ctx;
  // The handlers check this guarded pointer, which turns null when the list is destroyed.
  QPointer<Peers> self(this);
  ctx.platformFFI().registerEventHandler(
      m_loadEvent, m_name,
      [self](const QJsonObject& event) -> QCoro::Task<void> {
        if (!self) co_return;
        if (self->m_loader)
          self->setPeers(self->m_loader());
        else
          self->load(event.value(QLatin1String("peers")).toString(),
                     event.value(QLatin1String("ids")).toString());
        co_return;
      },
      true);
  ctx.platformFFI().registerEventHandler(
      kOnlines, m_name,
      [self](const QJsonObject& event) -> QCoro::Task<void> {
        if (self)
          self->applyOnlines(event.value(QLatin1String("onlines")).toString(),
                             event.value(QLatin1String("offlines")).toString());
        co_return;
      },
      true);
}

Peers::Peers(WindowContext& ctx, QString name, QString loadEvent, std::function<std::vector<Peer>()> loader)
    : Peers(ctx, std::move(name), std::move(loadEvent)) {
  // Set after the delegated constructor registered the handler; this works because the handler
  // looks at m_loader when the event arrives.
  m_loader = std::move(loader);
}

Peers::~Peers() {
  if (!m_ctx) return;
  m_ctx->platformFFI().unregisterEventHandler(m_loadEvent, m_name);
  m_ctx->platformFFI().unregisterEventHandler(kOnlines, m_name);
}

void Peers::load(const QString& peersJson, const QString& ids) {
  std::vector<Peer> peers = readPeerList(QJsonDocument::fromJson(peersJson.toUtf8()).array(), "Peers");
  // Set before setPeers, whose changed() may lead a listener to read the ids.
  m_recentIds = ids.split(u',', Qt::SkipEmptyParts);
  setPeers(std::move(peers));
}

void Peers::setPeers(std::vector<Peer> peers) {
  QSet<QString> online;
  for (const Peer& p : m_peers)
    if (p.online) online.insert(p.id);
  // The incoming flag is overwritten: presence comes from the old records, and a new id starts
  // offline.
  for (Peer& p : peers) p.online = online.contains(p.id);
  m_peers = std::move(peers);
  m_event = UpdateEvent::load;
  emit changed();
}

void Peers::applyOnlines(const QString& onlines, const QString& offlines) {
  const QSet<QString> on = peerIdSet(onlines), off = peerIdSet(offlines);
  bool changedAny = false;
  for (Peer& p : m_peers) {
    // An id in both answers counts as online, and one in neither keeps its flag.
    const bool now = on.contains(p.id) ? true : off.contains(p.id) ? false : p.online;
    changedAny |= now != p.online;
    p.online = now;
  }
  if (!changedAny) return;
  m_event = UpdateEvent::online;
  emit changed();
}

}  // namespace app::models
