#include "shell/screens/main_key_listener.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "core/native/key_event.h"
#include "session/peer_tab_model.h"

namespace app::desktop {

namespace {

bool isLeftShift(const QKeyEvent& event) {
  if (event.key() != Qt::Key_Shift) return false;
  return native::logicalKeyOf(event, native::physicalKeyOf(event)) == native::logical::kShiftLeft;
}

class KeyListener : public QWidget {
 public:
  KeyListener(WindowContext& ctx, QWidget* child) : m_ctx(ctx) {
    setObjectName(QStringLiteral("mainKeyListener"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
    // A key goes to the focused widget and reaches the root only when nobody
    // took it, so the root looks at every key on its way in.
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    // Anywhere in the main window, its frame included; never another window.
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || target->window() != window()) return false;
    if (isLeftShift(*static_cast<QKeyEvent*>(event)))
      models::PeerLists::of(m_ctx).tabs.setShiftDown(type == QEvent::KeyPress);
    return false;
  }

 private:
  WindowContext& m_ctx;
};

}  // namespace

QWidget* keyListenerBuilder(WindowContext& ctx, QWidget* child) {
  return new KeyListener(ctx, child);
}

}  // namespace app::desktop
