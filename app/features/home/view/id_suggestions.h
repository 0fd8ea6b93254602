// The drop-down of matching peers under the ID field: one row per suggestion
// with the platform, the online dot, the name and the user@host line, or a
// spinner while nothing has been gathered yet.
//
// Use: the connection page keeps one over itself, placed under the field, and
// hands it the loader's suggestions; a click on a row calls `onSelect`.
#pragma once

#include <QFrame>
#include <functional>
#include <vector>

#include "session/peer.h"

class QVBoxLayout;

namespace app {
class WindowContext;
}

namespace app::desktop::widgets {

class AutocompletePeerTile : public QWidget {
  Q_OBJECT

 public:
  AutocompletePeerTile(WindowContext& ctx, const models::Peer& peer, std::function<void()> onSelect,
                       QWidget* parent = nullptr);
  const models::Peer& peer() const { return m_peer; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  models::Peer m_peer;
  std::function<void()> m_onSelect;
  std::vector<QColor> m_tagColors;
};

class IdSuggestionList : public QFrame {
  Q_OBJECT

 public:
  explicit IdSuggestionList(WindowContext& ctx, QWidget* parent = nullptr);
  // Rows for the suggestions, or the spinner while `loading`.
  void setSuggestions(const std::vector<models::Peer>& suggestions, bool loading,
                      std::function<void(const models::Peer&)> onSelect);
  QList<AutocompletePeerTile*> tiles() const;
  bool showsSpinner() const { return m_spinner; }

 private:
  WindowContext& m_ctx;
  QWidget* m_rows = nullptr;
  QVBoxLayout* m_rowsLayout = nullptr;
  bool m_spinner = false;
};

}  // namespace app::desktop::widgets
