/*
 * Builds the floating chat window and the layer that blocks the session view, both driven by
 * properties that live elsewhere. The window's closing, moving and presses are passed to the chat
 * model, whose active flag comes back to fade the title. The blocking layer shows while its
 * property is true and sets it to false itself on a press. Callbacks that may outlast the chat
 * model hold it through a QPointer and do nothing once it is gone.
 */
#include "features/remote_desktop/view/chat_window.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/remote_desktop/model/overlay_positions.h"
#include "features/remote_desktop/view/draggable.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/translate.h"
#include "kit/widgets/controls.h"
#include "kit/widgets/title_bar_pieces.h"
#include "session/chat_model.h"
#include "session/chat_page.h"

namespace app::desktop::widgets {

namespace {

constexpr QSizeF kChatWindowSize{250, 350};
constexpr int kTitleBarHeight = 38;

// The chat bubble and "Chat", faded while the chat is not the active layer.
class ChatTitle : public QWidget {
 public:
  ChatTitle(WindowContext& ctx, models::ChatModel& model) {
    setObjectName(QStringLiteral("chatTitle"));
    const QColor color = ctx.theme().tokens().onBackground;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* bubble = new QLabel;
    bubble->setObjectName(QStringLiteral("chatTitleIcon"));
    bubble->setPixmap(common::iconPixmap(QStringLiteral("chat_bubble"), color, 18));
    row->addWidget(bubble);
    auto* text = new QLabel(common::translate(ctx, QStringLiteral("Chat")));
    text->setStyleSheet(QStringLiteral("color:%1;").arg(color.name()));
    row->addWidget(text);
    auto* fade = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(fade);
    QPointer<models::ChatModel> guard(&model);
    auto follow = [fade, guard] {
      if (guard) fade->setOpacity(guard->isChatWindowActive.value() ? 1.0 : 0.4);
    };
    // A notifier runs only on later changes, so the first opacity is set by hand.
    follow();
    m_follow = model.isChatWindowActive.addNotifier(follow);
  }

 private:
  // Keeps the subscription alive; the callback is dropped when this member is destroyed with the
  // title.
  QPropertyNotifier m_follow;
};

// Any press inside the chat window makes it the active layer again.
class PressWatch : public QObject {
 public:
  // The filter sits on the application because a press on a child, such as a text field, may be
  // consumed there and never reach the window. Being a child of the window, the watch is destroyed
  // with it, which also removes the filter.
  PressWatch(QWidget* window, models::ChatModel& model) : QObject(window), m_window(window), m_model(&model) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // An application filter sees events for objects that are not widgets too, so the type check
    // must come before the static_cast.
    if (event->type() == QEvent::MouseButtonPress && m_model && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      if (w == m_window || m_window->isAncestorOf(w)) m_model->onChatWindowPressed();
    }
    // The press is only observed; returning true would keep it from the widget it was meant for.
    return false;
  }

 private:
  QWidget* m_window;
  QPointer<models::ChatModel> m_model;
};

// A child that covers the whole view and swallows presses and wheel turns. It keeps a reference to
// the property, which must outlive it.
class MiddleBlock : public QWidget {
 public:
  MiddleBlock(QProperty<bool>& blocked, QWidget* view) : QWidget(view), m_blocked(blocked) {
    setObjectName(QStringLiteral("middleBlock"));
    // Nothing reaches the view under it: no hover, no wheel.
    setAttribute(Qt::WA_NoMousePropagation);
    setGeometry(view->rect());
    view->installEventFilter(this);
    m_follow = blocked.addNotifier([this] { follow(); });
    follow();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // No layout manages this widget, so it copies the view's size whenever the view is resized.
    if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
  }
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    // Writing the property runs the notifier, which hides this widget through follow(); whoever
    // else watches the property learns of it as well.
    m_blocked = false;
  }
  void wheelEvent(QWheelEvent* event) override { event->accept(); }

 private:
  void follow() {
    setVisible(m_blocked.value());
    // Sends it below its siblings at every change, so parts added to the view meanwhile still lie
    // above it.
    lower();
  }

  QProperty<bool>& m_blocked;
  QPropertyNotifier m_follow;
};

}  // namespace

QWidget* makeMiddleBlock(QProperty<bool>& middleBlocked, QWidget* view) {
  return new MiddleBlock(middleBlocked, view);
}

Draggable* makeDraggableChatWindow(WindowContext& ctx, models::ChatModel& model, QPointF chatInitPos,
                                   QWidget* host) {
  models::DraggableKeyPosition& position = models::DraggablePositions::of(ctx).chat;
  if (position.isInvalid()) position.update(chatInitPos);
  QPointer<models::ChatModel> guard(&model);
  // Makes the window's content for Draggable, which hands in the callback that moves the window;
  // the title bar feeds its pointer deltas into it.
  auto build = [&ctx, &model, guard](Draggable::OnDrag onDrag) -> QWidget* {
    const common::ThemeTokens& t = ctx.theme().tokens();
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("chatWindow"));
    frame->setStyleSheet(
        QStringLiteral("QFrame#chatWindow{border:1px solid rgba(211,211,211,255);background:%1;}")
            .arg(t.scaffoldBackground.name()));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* titleRow = new QWidget;
    auto* row = new QHBoxLayout(titleRow);
    row->setContentsMargins(8, 0, 6, 0);
    row->addWidget(new ChatTitle(ctx, model));
    row->addStretch(1);
    auto* close = new common::ActionIcon(
        ctx, QStringLiteral("close"), QStringLiteral("Close"),
        [guard] {
          if (guard) guard->hideChatWindowOverlay();
        },
        true, 14, 24);
    close->setObjectName(QStringLiteral("chatClose"));
    row->addWidget(close);
    auto* bar = new desktop::CustomAppBar(titleRow, [onDrag](QPoint delta) { onDrag(QPointF(delta)); });
    bar->setObjectName(QStringLiteral("chatTitleBar"));
    bar->setFixedHeight(kTitleBarHeight);
    column->addWidget(bar);
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:%1;").arg(t.color.border.name()));
    column->addWidget(line);
    // The stretch gives the page all the height that the fixed title bar and the line leave.
    column->addWidget(new ChatPage(ctx, model), 1);
    return frame;
  };
  Draggable::Options options;
  options.checkKeyboard = true;
  options.checkScreenSize = true;
  options.onMoved = [guard](QPointF pos) {
    if (guard) guard->setChatWindowPosition(pos);
  };
  auto* window = new Draggable(position, kChatWindowSize, build, std::move(options), host);
  window->setObjectName(QStringLiteral("draggableChatWindow"));
  // Not stored, since the window owns it as a child.
  new PressWatch(window, model);
  return window;
}

}  // namespace app::desktop::widgets
