// The small controls at the right of the peer tab bar: search field, card
// type and sort drop-downs, the refresh button, and the hover-highlighted icon
// button they and the tab page share.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QProperty>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QVariantAnimation;

namespace app {
class WindowContext;
}

namespace app::desktop::widgets {

// An icon with a tooltip; a rounded background while hovered, and always
// while `hoverableWhenFalse` holds false.
class HoverAction : public QWidget {
  Q_OBJECT

 public:
  HoverAction(WindowContext& ctx, QWidget* child, const QString& tooltip, std::function<void()> onTap,
              QWidget* parent = nullptr);
  std::function<void(QPoint globalPos)> onTapDown;
  void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }
  QProperty<bool>* hoverableWhenFalse = nullptr;
  bool highlighted() const;
  void click();

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  WindowContext& m_ctx;
  std::function<void()> m_onTap;
  bool m_hovered = false;
};

// An 18-px icon label in the title text colour.
QLabel* peerIcon(WindowContext& ctx, const QString& name, int size = 18);

// Collapsed, a search icon; expanded, a 140-wide field that filters every
// peers view of the window as the user types.
class PeerSearchBar : public QWidget {
  Q_OBJECT

 public:
  explicit PeerSearchBar(WindowContext& ctx, QWidget* parent = nullptr);
  bool expanded() const { return m_expanded; }
  void expand();
  QLineEdit* field() const { return m_field; }
  QWidget* closeButton() const { return m_close; }
  HoverAction* searchButton() const { return m_collapsed; }

 private:
  WindowContext& m_ctx;
  bool m_expanded = false;
  HoverAction* m_collapsed = nullptr;
  QFrame* m_box = nullptr;
  QLineEdit* m_field = nullptr;
  QWidget* m_close = nullptr;
};

// A radio list popped up at the pointer: a disabled header and one row per choice.
class PeerChoiceMenu : public QFrame {
  Q_OBJECT

 public:
  PeerChoiceMenu(WindowContext& ctx, const QString& header, QWidget* parent);
  // A row with a label (or the icon `iconName` with the label as its tooltip)
  // and a radio button.
  void addChoice(const QString& label, const QString& iconName, bool checked, bool enabled,
                 std::function<void()> choose);
  QStringList labels() const;
  // Chooses by row; false when the row is disabled.
  bool choose(int row);
  bool isChecked(int row) const;

 private:
  WindowContext& m_ctx;
  std::vector<std::function<void()>> m_choices;
  QStringList m_labels;
};

class PeerViewDropdown : public HoverAction {
  Q_OBJECT

 public:
  explicit PeerViewDropdown(WindowContext& ctx, QWidget* parent = nullptr);
  PeerChoiceMenu* menu() const { return m_menu; }
  void openMenu();

 private:
  WindowContext& m_ctx;
  QPoint m_tapDown;
  QLabel* m_icon;
  QPointer<PeerChoiceMenu> m_menu;
  QPropertyNotifier m_follow;
};

class PeerSortDropdown : public HoverAction {
  Q_OBJECT

 public:
  explicit PeerSortDropdown(WindowContext& ctx, QWidget* parent = nullptr);
  PeerChoiceMenu* menu() const { return m_menu; }
  void openMenu();

 private:
  WindowContext& m_ctx;
  QPoint m_tapDown;
  QPointer<PeerChoiceMenu> m_menu;
};

// An icon that turns once per tap and keeps turning while `busy` holds.
class RefreshWidget : public QWidget {
  Q_OBJECT

 public:
  RefreshWidget(WindowContext& ctx, std::function<void()> onTap, QProperty<bool>& busy,
                QWidget* parent = nullptr);
  double turns() const { return m_turns; }
  double angle() const { return m_angle; }
  void click();

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void turn();
  WindowContext& m_ctx;
  std::function<void()> m_onTap;
  QProperty<bool>& m_busy;
  QPropertyNotifier m_busyNotifier;
  QVariantAnimation* m_animation;
  double m_turns = 0;
  double m_angle = 0;
  bool m_hovered = false;
};

}  // namespace app::desktop::widgets
