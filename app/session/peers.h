// A named list of peers of one peer tab, which reloads on its load event and
// follows the presence answers of the core.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "session/peer.h"

namespace app {
class WindowContext;
}

namespace app::models {

// A named list of peers that follows its load event and the presence answers.
class Peers : public QObject {
  Q_OBJECT

 public:
  // Registers its handlers in the window's event registry under `name`.
  Peers(WindowContext& ctx, QString name, QString loadEvent);
  // A list nobody loads (tests, benchmarks).
  Peers(QString name, QString loadEvent);
  // A list whose load event takes its peers from `loader` rather than from the event.
  Peers(WindowContext& ctx, QString name, QString loadEvent, std::function<std::vector<Peer>()> loader);
  ~Peers() override;

  const QString& name() const { return m_name; }
  const QString& loadEvent() const { return m_loadEvent; }
  const std::vector<Peer>& peers() const { return m_peers; }
  UpdateEvent lastEvent() const { return m_event; }
  // The "ids" of the recent list's load event.
  const QStringList& recentIds() const { return m_recentIds; }

  // A load: the list from JSON text; each peer keeps the online flag it had.
  void load(const QString& peersJson, const QString& ids = {});
  void setPeers(std::vector<Peer> peers);
  // Notifies only when a flag changed.
  void applyOnlines(const QString& onlines, const QString& offlines);

 signals:
  void changed();

 private:
  WindowContext* m_ctx = nullptr;
  QString m_name;
  QString m_loadEvent;
  std::vector<Peer> m_peers;
  UpdateEvent m_event = UpdateEvent::load;
  QStringList m_recentIds;
  std::function<std::vector<Peer>()> m_loader;
};

}  // namespace app::models
