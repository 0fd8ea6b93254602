// Small controls the pages share.
//
// Use: plain widgets made from their inputs; colours and sizes come from the
// window's theme. TimeoutStringBuffer and ListSearchActionListener give a list
// type-to-search; BlockableOverlay stops the pointer over a page on demand.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QProperty>
#include <QPushButton>
#include <QSlider>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <functional>
#include <optional>

#include "core/state_model.h"

class QVariantAnimation;

namespace app {
class WindowContext;
}

namespace app::common {

// A drop-down of values that stand for keys; a key not among them shows the first value.
class ComboBox : public QComboBox {
  Q_OBJECT

 public:
  ComboBox(WindowContext& ctx, QStringList keys, QStringList values, const QString& initialKey,
           std::function<void(QString)> onChanged, bool enabled = true);
  QString currentKey() const;

 private:
  QStringList m_keys;
  std::function<void(QString)> m_onChanged;
  int m_shown = 0;
};

// The install card's button: 150 wide, white border, blue while pressed.
class FixedWidthButton : public QPushButton {
  Q_OBJECT

 public:
  FixedWidthButton(WindowContext& ctx, const QString& text, std::function<void()> onTap);
};

// A small icon in a square box; without an action it is grey and only shows its tip.
class ActionIcon : public QToolButton {
  Q_OBJECT

 public:
  ActionIcon(WindowContext& ctx, const QString& iconName, const QString& message, std::function<void()> onTap,
             bool isClose = false, int iconSize = 20, int boxSize = 27);
};

// The edge-thickness slider: 20 to 150 px, the value drawn on the thumb.
class EdgeThicknessControl : public QSlider {
  Q_OBJECT

 public:
  EdgeThicknessControl(WindowContext& ctx, double value, std::function<void(double)> onChanged);
  // "20px" at the start, "150px" at the end.
  QString thumbLabel() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_primary;
};

// A 1-pixel line between columns; dragging it reports the horizontal move.
class DraggableDivider : public QWidget {
  Q_OBJECT

 public:
  explicit DraggableDivider(std::function<void(double)> onMove, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  std::function<void(double)> m_onMove;
  std::optional<double> m_lastX;
};

// A button that turns once, over 200 ms, each time it is pressed, then runs its action.
class AnimatedRotationWidget : public QToolButton {
  Q_OBJECT

 public:
  AnimatedRotationWidget(const QIcon& icon, std::function<void()> onPressed, QWidget* parent = nullptr);
  // Whole turns so far.
  double turns() const { return m_turns; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void()> m_onPressed;
  double m_turns = 0;
  double m_shown = 0;
  QVariantAnimation* m_animation;
};

// A circular progress indicator: an arc of `stroke` width that turns while shown.
class CircularProgressIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit CircularProgressIndicator(QColor color, int size = 36, int stroke = 4, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_color;
  int m_stroke;
  int m_angle = 0;
};

// The help icon whose tip explains key pass-through.
QLabel* infoTooltipIcon(WindowContext& ctx);

// Typed characters within 1.5 s of each other make one search text; the same
// single character again means "next match".
class TimeoutStringBuffer {
 public:
  // Milliseconds of a steady clock; replaceable for tests.
  explicit TimeoutStringBuffer(std::function<qint64()> now = {});
  models::ListSearchAction input(const QString& character);
  const QString& text() const { return m_text; }

 private:
  std::function<qint64()> m_now;
  QString m_text;
  qint64 m_last;
};

// Sends the characters typed into `target` through the buffer to `next` or `search`.
void listSearchActionListener(QWidget* target, std::shared_ptr<TimeoutStringBuffer> buffer,
                              std::function<void(QString)> next, std::function<void(QString)> search);

// A layer over a page that, while middle-blocked, takes every pointer event
// and runs `onBlockedClick`; otherwise lets everything through.
class BlockableOverlay : public QWidget {
  Q_OBJECT

 public:
  explicit BlockableOverlay(QWidget* page);
  QProperty<bool> middleBlocked{false};
  std::function<void()> onBlockedClick;
  void setMiddleBlocked(bool blocked);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QPropertyNotifier m_follow;
};

}  // namespace app::common
