// The cards of one peer list: the list's peers through the tab's filter, the
// window's sort key and search text, in the window's card type. Only the cards
// in sight are built, at most 1000 cards are shown, and the online state of
// the cards on screen is kept up to date.
//
// Use: `new PeersView(ctx, tab)`; the owner only places it. Showing it asks
// the core for the list again.
#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QProperty>
#include <QSet>

#include <qcoro/qcorotask.h>
#include <functional>
#include <memory>
#include <vector>

#include "core/call_scope.h"
#include "features/home/model/peers_online.h"
#include "session/peer.h"

class QLabel;

namespace app {
class WindowContext;
}
namespace app::models {
class Peers;
}

namespace app::desktop::widgets {

class PeerCard;

class PeersView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  PeersView(WindowContext& ctx, models::PeerTabIndex tab, QWidget* parent = nullptr);
  ~PeersView() override;

  models::PeerTabIndex tab() const { return m_tab; }
  // The peers the view shows, in order.
  const std::vector<models::Peer>& shown() const { return m_shown; }
  // The empty-state text; empty while peers are shown.
  QString emptyText() const;
  // The card of the i-th peer shown, built when it came into sight; none otherwise.
  PeerCard* card(int i) const;
  PeerCard* cardOf(const QString& id) const;
  QRect itemRect(int i) const;
  models::OnlineQueryLoop& onlineLoop() { return m_online; }
  // "recent peer123456789": the list's name directly followed by the id.
  QString cardId(const QString& id) const;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void scrollContentsBy(int dx, int dy) override;
  void showEvent(QShowEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void tellTabModel();
  void match();
  void relayout();
  void placeCards();
  bool passes(const models::Peer& peer) const;
  QCoro::Task<void> startOnline();

  WindowContext& m_ctx;
  models::PeerTabIndex m_tab;
  models::Peers& m_model;
  models::UpdateEvent m_event = models::UpdateEvent::load;
  std::vector<models::Peer> m_shown;
  // Cards by the shown peer's key (id, and its count for repeated ids).
  QHash<QString, PeerCard*> m_cards;
  std::vector<QString> m_keys;
  QSet<QString> m_inSight;
  QLabel* m_empty = nullptr;
  QPointer<QWidget> m_window;
  models::OnlineQueryLoop m_online;
  QPropertyNotifier m_search, m_sort, m_uiType, m_tags, m_intersection, m_groupSearch, m_groupSelected;
  models::CallScope m_scope{m_ctx};
};

}  // namespace app::desktop::widgets
