// One peer of a peer list as a card: big tile, small tile or row. It shows the
// platform, the identity colour, the name, user and host, the note, the tags
// and the online dot; a double click connects and the more button opens the
// menu its list builds. In multi-selection mode a check box takes the more
// button's place and clicks select.
//
// Also shared with other screens: the online dot, the tag dots and the round
// more button.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/call_scope.h"
#include "core/clock.h"
#include "session/peer.h"

namespace app {
class WindowContext;
}
namespace app::common {
class MenuEntryBase;
}

namespace app::desktop::widgets {

using PeerMenuEntries = std::vector<std::shared_ptr<common::MenuEntryBase>>;

// The online dot: radius 3, 4 above and below, `rightPadding` to its right;
// "Online" or "Offline" as its tooltip.
QWidget* getOnline(WindowContext& ctx, bool online, int rightPadding, QWidget* parent = nullptr);
QColor onlineColor(bool online);

// Tag dots running leftwards from a top-right anchor, the first tag whole and
// leftmost, each later one a crescent under its left neighbour.
class TagPainter {
 public:
  TagPainter(const std::vector<QColor>& colors, double radius);
  void paint(QPainter& painter, QPointF topRight) const;
  // The shape of the i-th dot painted (0 is the last tag), from an anchor at 0,0.
  QPainterPath dot(int i) const;
  int count() const { return int(m_colors.size()); }

 private:
  std::vector<QColor> m_colors;  // last tag first
  double m_radius;
};

// The round more button: a 28-wide circle with three vertical dots.
class MoreButton : public QWidget {
  Q_OBJECT

 public:
  MoreButton(WindowContext& ctx, bool invert = false, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {28, 28}; }
  bool hovered() const { return m_hovered; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  WindowContext& m_ctx;
  bool m_invert;
  bool m_hovered = false;
};

class PeerCard : public QWidget {
  Q_OBJECT

 public:
  using Connect = std::function<void(const QString& id)>;
  using MenuBuilder = std::function<QCoro::Task<PeerMenuEntries>()>;
  PeerCard(WindowContext& ctx, models::Peer peer, models::PeerTabIndex tab, Connect connect, MenuBuilder menu,
           QWidget* parent = nullptr);

  const models::Peer& peer() const { return m_peer; }
  void setConnect(Connect connect) { m_connect = std::move(connect); }
  void setMenuBuilder(MenuBuilder menu) { m_menu = std::move(menu); }
  void setPeer(models::Peer peer);

  // What the card shows.
  QString nameLine() const;
  QString hostLine() const;
  bool noteShown() const;
  bool keyShown() const;
  QColor identityColor() const;
  QColor nameColor() const;
  std::vector<QColor> tagColors() const;
  QString cardTooltip() const;
  bool hoverOutline() const { return m_hover; }
  QWidget* trailing() const { return m_trailing; }
  // Opens the menu at a point of the screen, as a press and release of the
  // more button there do.
  void openMenu(QPoint globalPos);

  static constexpr int kMaxTagDots = 25;
  // A press held this long without moving selects, as a click does.
  static constexpr std::chrono::milliseconds kLongPress{500};

 signals:
  void menuShown(QWidget* menu);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  bool event(QEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Geometry;
  Geometry parts() const;
  void placeTrailing();
  void updateTrailing();
  bool isGrid() const;
  bool isList() const;
  QCoro::Task<void> showMenuAt(QPoint globalPos);

  WindowContext& m_ctx;
  models::Peer m_peer;
  models::PeerTabIndex m_tab;
  Connect m_connect;
  MenuBuilder m_menu;
  QImage m_platform;
  QString m_platformOf;
  bool m_hover = false;
  QPoint m_menuPos;
  QPointF m_pressedAt;
  models::Timer m_longPress;
  bool m_longPressed = false;
  QWidget* m_trailing = nullptr;
  MoreButton* m_more = nullptr;
  QWidget* m_check = nullptr;
  models::CallScope m_scope{m_ctx};
};

}  // namespace app::desktop::widgets
