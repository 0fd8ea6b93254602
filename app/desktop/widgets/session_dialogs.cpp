/*
 * Shows the dialogs and toasts of one session over a host widget. Most methods hand the context,
 * the session id and the dialog manager owned here to a free function that builds the dialog, so
 * dismissAll() and dismissByTag() work on that one manager. Toasts bypass the manager: a single
 * widget is put straight onto the host and a timer takes it away. A session pointer is set only by
 * the constructor that receives a session; without it the note methods answer false and the
 * display count is 0.
 */
#include "desktop/widgets/session_dialogs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include "common/msgbox.h"
#include "common/theme.h"
#include "common/widgets/controls.h"
#include "common/widgets/overlay.h"
#include "common/window_positions.h"
#include "desktop/widgets/audit_note_dialog.h"
#include "desktop/widgets/connection_dialogs.h"
#include "desktop/widgets/elevation_dialogs.h"
#include "desktop/widgets/login_dialogs.h"
#include "models/audit_note.h"
#include "models/ffi_model.h"
#include "models/model.h"
#include "models/peer_info.h"
#include "window_context.h"

namespace app::desktop::widgets {

namespace {

QString rgba(const QColor& c) {
  // Keeps the alpha in a form style sheets can read: opaque white becomes rgba(255,255,255,255).
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// A text toast closes when clicked; the click goes no further.
class TextToast : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    // Hiding takes effect at once, while the deletion waits for the event loop, so the widget is
    // not destroyed inside its own event handler.
    hide();
    deleteLater();
  }
};

// The loading indicator closes at a click on it, and the click still reaches what lies below.
class LoadingToast : public QFrame {
 public:
  explicit LoadingToast(QWidget* parent) : QFrame(parent) {
    // With this attribute the widget receives no press itself, so the filter on the whole
    // application has to notice the click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // One click can pass an application filter more than once, first for the window and then for
    // the widget in it. After the first pass the toast is hidden, and the visibility test makes
    // the later ones do nothing.
    if (event->type() == QEvent::MouseButtonPress && isVisible()) {
      // The event may be addressed to any widget, so only its global position can be compared with
      // this one.
      const QPointF global = static_cast<QMouseEvent*>(event)->globalPosition();
      if (rect().contains(mapFromGlobal(global).toPoint())) {
        hide();
        deleteLater();
      }
    }
    return false;
  }
};

}  // namespace

SessionDialogs::SessionDialogs(WindowContext& ctx, const QUuid& sessionId, QWidget* host)
    : ctx_(ctx), sessionId_(sessionId), manager_(std::make_unique<common::OverlayDialogManager>(ctx, host)) {}

SessionDialogs::SessionDialogs(models::FFI& session, QWidget* host)
    : SessionDialogs(session.context(), session.sessionId, host) {
  session_ = &session;
}

QWidget* SessionDialogs::toast() const {
  // A toast that was clicked away lives on, hidden, until the event loop deletes it. The
  // visibility test keeps callers from getting it in that time.
  return toast_ && toast_->isVisible() ? toast_.data() : nullptr;
}

SessionDialogs::~SessionDialogs() {
  toastTimer_.cancel();
  // The host is the toast's parent, so the toast would otherwise stay on screen after this object
  // and its timer are gone.
  if (toast_) toast_->deleteLater();
}

void SessionDialogs::setOverlayHost(QWidget* host) {
  manager_->setOverlayHost(host);
}

void SessionDialogs::dismissAll() {
  manager_->dismissAll();
}

void SessionDialogs::dismissByTag(const QString& tag) {
  manager_->dismissByTag(tag);
}

bool SessionDialogs::existing(const QString& tag) const {
  return manager_->existing(tag);
}

void SessionDialogs::msgBox(const models::MsgBox& box) {
  common::MsgBoxOptions options;
  options.onSubmit = box.submit;
  // The countdown is passed on only together with a handler, as it would have nothing to call
  // without one.
  if (box.reconnect) {
    // The handler is copied into the lambda, because the box is only a reference and the dialog
    // calls back later. The three arguments the dialog supplies are not needed by it.
    options.reconnect = [reconnect = box.reconnect](common::OverlayDialogManager&, QUuid, bool) {
      reconnect();
    };
    options.reconnectTimeout = box.reconnectSeconds;
  }
  common::msgBox(ctx_, *manager_, sessionId_, box.type, box.title, box.text, box.link, std::move(options));
}

void SessionDialogs::showLoading(const QString& text, std::function<void()> cancel) {
  manager_->showLoading(text, std::move(cancel));
}

void SessionDialogs::showToast(const QString& type, const QString& text, std::chrono::milliseconds duration) {
  QWidget* host = manager_->overlayHost();
  // Without a host there is nothing to draw on, and the toast is dropped without a trace.
  if (!host) return;
  // A new toast takes the place of the one shown.
  toastTimer_.cancel();
  if (toast_) {
    toast_->hide();
    toast_->deleteLater();
  }
  const common::ThemeTokens& tokens = ctx_.theme().tokens();
  QWidget* toast = nullptr;
  // An empty text asks for the loading indicator; the type is not used then.
  if (text.isEmpty()) {
    auto* loading = new LoadingToast(host);
    loading->setObjectName(QStringLiteral("loadingToast"));
    loading->setStyleSheet(QStringLiteral("QFrame#loadingToast{background:%1;border-radius:12px;}")
                               .arg(rgba(tokens.color.toastBg)));
    auto* row = new QHBoxLayout(loading);
    row->setContentsMargins(18, 18, 18, 18);
    row->addWidget(new common::CircularProgressIndicator(tokens.primary, 28, 3));
    toast = loading;
  } else {
    auto* label = new TextToast(text, host);
    label->setObjectName(QStringLiteral("toast"));
    label->setProperty("toastType", type);
    label->setAlignment(Qt::AlignCenter);
    // The word may stand anywhere in the type, so "my-error" gets the red colours too.
    const bool error = type.contains(QLatin1String("error"));
    const QColor background = error ? QColor(0xE0, 0x4F, 0x5F) : tokens.color.toastBg;
    const QColor foreground = error ? QColor(Qt::white) : tokens.color.toastText;
    label->setStyleSheet(QStringLiteral("QLabel#toast{background:%1;color:%2;border-radius:18px;padding:8px "
                                        "20px;font-size:18px;font-weight:%3;}")
                             .arg(rgba(background), rgba(foreground))
                             .arg(error ? 400 : 300));
    // The style sheet's font and padding enter the size hint only after polishing, so this must
    // come before the width is compared below.
    label->ensurePolished();
    // One line while it fits the view; wrapped at the view's width beyond.
    const int widest = std::max(120, host->width() - 40);
    // A host 800 wide allows 760. One 100 wide would allow only 60, so the lower limit of 120
    // applies.
    if (label->sizeHint().width() > widest) {
      label->setWordWrap(true);
      label->setFixedWidth(widest);
    }
    toast = label;
  }
  toast->adjustSize();
  // The lower limit of 120 can exceed a very narrow host, so the final size is cut to the host's.
  // That also keeps the position from turning negative.
  const QSize size = toast->size().boundedTo(host->size());
  // Centred, low in the session's view, where the window's own toasts go.
  const int x = (host->width() - size.width()) / 2;
  // Nine tenths of the free height lie above the toast: in a host 600 high, a toast of 50 starts
  // at 495 and leaves 55 below.
  const int y = int((host->height() - size.height()) * 0.9);
  toast->setGeometry(QRect(QPoint(x, y), size));
  toast->show();
  toast->raise();
  toast_ = toast;
  // The timer guards this very toast instead of reading toast_. If the toast was clicked away, the
  // pointer is null and the timer does nothing.
  QPointer<QWidget> ref(toast);
  toastTimer_ = ctx_.clock().oneShot(duration, [ref] {
    if (!ref) return;
    ref->hide();
    ref->deleteLater();
  });
}

void SessionDialogs::enterPassword() {
  enterPasswordDialog(ctx_, sessionId_, *manager_);
}

void SessionDialogs::wrongPassword(const QString& type, const QString& title, const QString& text) {
  wrongPasswordDialog(ctx_, sessionId_, *manager_, type, title, text);
}

void SessionDialogs::enter2Fa() {
  enter2FaDialog(ctx_, sessionId_, *manager_);
}

void SessionDialogs::enterUserLogin() {
  enterUserLoginDialog(ctx_, sessionId_, *manager_);
}

void SessionDialogs::enterUserLoginAndPassword() {
  enterUserLoginAndPasswordDialog(ctx_, sessionId_, *manager_);
}

void SessionDialogs::waitAccept(const QString& type, const QString& title, const QString& text) {
  showWaitAcceptDialog(ctx_, sessionId_, *manager_, type, title, text);
}

void SessionDialogs::windowsSessions(const QString& title, const QString& text, const QString& sessionsJson) {
  showWindowsSessionsDialog(ctx_, title, text, *manager_, sessionId_, sessionsJson);
}

void SessionDialogs::relayHint(const models::RelayHint& hint) {
  showRelayHintDialog(ctx_, sessionId_, *manager_, hint.type, hint.title, hint.text,
                      {hint.close, hint.retry, hint.connectViaRelay});
}

void SessionDialogs::waitingForImage(const QString& type, const QString& title, const QString& text) {
  showWaitingForImageDialog(ctx_, sessionId_, *manager_, type, title, text);
}

void SessionDialogs::onBlock(const QString& type, const QString& title, const QString& text) {
  showOnBlockDialog(ctx_, sessionId_, type, title, text, *manager_);
}

void SessionDialogs::waitUac(const QString& type) {
  showWaitUacDialog(ctx_, sessionId_, *manager_, type);
}

void SessionDialogs::elevationError(const QString& type, const QString& title, const QString& text) {
  showElevationError(ctx_, sessionId_, type, title, text, *manager_);
}

bool SessionDialogs::allowAskForNoteAtEndOfConnection(bool closeSession) const {
  return session_ && models::allowAskForNoteAtEndOfConnection(session_, closeSession);
}

// The strings are taken by value, because a coroutine outlives the call and references could
// dangle while the dialog is open.
QCoro::Task<bool> SessionDialogs::connEndNote(QString type, QString title, QString text) {
  if (!session_) co_return false;
  std::optional<QString> kind;
  // An empty type is passed on as no type at all, not as an empty string.
  if (!type.isEmpty()) kind = type;
  auto ask = showConnEndAuditDialog(*session_, *manager_, kind, title, text);
  co_return co_await std::move(ask);
}

void SessionDialogs::closeConnection(std::optional<QString> tabId) {
  common::closeConnection(ctx_, tabId);
}

void SessionDialogs::openMonitorInNewTabOrWindow(int display, const QString& peerId,
                                                 std::optional<QRect> screen) {
  const int count =
      session_ && session_->ffiModel ? int(session_->ffiModel->peerInfo->displays.value().size()) : 0;
  common::openMonitorInNewTabOrWindow(ctx_, display, peerId, count,
                                      screen ? std::optional<QRectF>(QRectF(*screen)) : std::nullopt);
}

}  // namespace app::desktop::widgets
