/*
 * Most methods here forward to a free function that builds the dialog, passing the window context,
 * the session id and the one overlay manager this object owns, so a dialog opened through one
 * method can be found or dismissed by tag through another. Toasts are built and placed here
 * instead, as children of the manager's host, with one pointer and one timer kept for the current
 * one. What needs the session itself, such as the closing note and the display count, works when
 * the object was made from an FFI and falls back to false or 0 otherwise.
 */
#include "features/remote_desktop/view/session_dialogs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include "core/window_context.h"
#include "features/remote_desktop/view/audit_note_dialog.h"
#include "features/remote_desktop/view/connection_dialogs.h"
#include "features/remote_desktop/view/elevation_dialogs.h"
#include "features/remote_desktop/view/login_dialogs.h"
#include "kit/msgbox.h"
#include "kit/theme.h"
#include "kit/widgets/controls.h"
#include "kit/widgets/overlay.h"
#include "session/audit_note.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "session/window_positions.h"

namespace app::desktop::widgets {

namespace {

// The alpha goes in as the 0 to 255 integer QColor gives, so a translucent theme color stays
// translucent in the style sheet: half-transparent black becomes rgba(0,0,0,128).
QString rgba(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// A text toast closes when clicked; the click goes no further.
class TextToast : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    hide();
    // Deletion waits for the event loop because this handler still runs on the object. Until then
    // the label is hidden, so SessionDialogs::toast() already answers none.
    deleteLater();
  }
};

// The loading indicator closes at a click on it, and the click still reaches what lies below.
class LoadingToast : public QFrame {
 public:
  // A widget transparent to the mouse gets no presses of its own, so it watches the whole
  // application's events to learn of them. Qt drops the filter when the object is destroyed.
  explicit LoadingToast(QWidget* parent) : QFrame(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    qApp->installEventFilter(this);
  }

 protected:
  // Sees every event of the application, so the cheap type test comes first. One press can pass
  // here more than once, for the window and then for the widget; after hide() the visibility test
  // stops the later passes.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress && isVisible()) {
      // The event's local position belongs to whichever object receives it, so the global one is
      // mapped into this widget before the comparison.
      const QPointF global = static_cast<QMouseEvent*>(event)->globalPosition();
      if (rect().contains(mapFromGlobal(global).toPoint())) {
        hide();
        deleteLater();
      }
    }
    // False lets the press travel on even when it closed the indicator.
    return false;
  }
};

}  // namespace

// Made this way there is no session behind the dialogs: m_session stays null, and the methods that
// test it take their fallback.
SessionDialogs::SessionDialogs(WindowContext& ctx, const QUuid& sessionId, QWidget* host)
    : m_ctx(ctx),
      m_sessionId(sessionId),
      m_manager(std::make_unique<common::OverlayDialogManager>(ctx, host)) {}

SessionDialogs::SessionDialogs(models::FFI& session, QWidget* host)
    : SessionDialogs(session.context(), session.sessionId, host) {
  // Held as a QPointer, so it turns null by itself if the session is destroyed before its dialogs.
  m_session = &session;
}

// A toast that was clicked away or timed out exists until the event loop deletes it; the
// visibility test keeps it from being reported in that interval.
QWidget* SessionDialogs::toast() const {
  return m_toast && m_toast->isVisible() ? m_toast.data() : nullptr;
}

// The toast is a child of the host, not of this object, so it would stay on the view if it were
// not removed here.
SessionDialogs::~SessionDialogs() {
  m_toastTimer.cancel();
  if (m_toast) m_toast->deleteLater();
}

void SessionDialogs::setOverlayHost(QWidget* host) {
  m_manager->setOverlayHost(host);
}

void SessionDialogs::dismissAll() {
  m_manager->dismissAll();
}

void SessionDialogs::dismissByTag(const QString& tag) {
  m_manager->dismissByTag(tag);
}

bool SessionDialogs::existing(const QString& tag) const {
  return m_manager->existing(tag);
}

// The reconnect callback is copied into the options because the button or the count-down fires
// after this call has returned and the box may be gone. The timeout is set just along with it;
// without a callback both options keep their defaults.
void SessionDialogs::msgBox(const models::MsgBox& box) {
  common::MsgBoxOptions options;
  options.onSubmit = box.submit;
  if (box.reconnect) {
    options.reconnect = [reconnect = box.reconnect](common::OverlayDialogManager&, QUuid, bool) {
      reconnect();
    };
    options.reconnectTimeout = box.reconnectSeconds;
  }
  common::msgBox(m_ctx, *m_manager, m_sessionId, box.type, box.title, box.text, box.link, std::move(options));
}

void SessionDialogs::showLoading(const QString& text, std::function<void()> cancel) {
  m_manager->showLoading(text, std::move(cancel));
}

// An empty text asks for the loading indicator, and the type is then unused; otherwise the text is
// shown as a label. Without a host the call returns before the current toast or its timer is
// touched.
void SessionDialogs::showToast(const QString& type, const QString& text, std::chrono::milliseconds duration) {
  QWidget* host = m_manager->overlayHost();
  if (!host) return;
  // A new toast takes the place of the one shown.
  m_toastTimer.cancel();
  // Hidden at once, since deleteLater alone would leave the old toast visible beside the new one
  // until the event loop runs.
  if (m_toast) {
    m_toast->hide();
    m_toast->deleteLater();
  }
  const common::ThemeTokens& tokens = m_ctx.theme().tokens();
  QWidget* toast = nullptr;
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
    // Matches "error" anywhere in the type, so a compound type such as "custom-error" gets the red
    // style too.
    const bool error = type.contains(QLatin1String("error"));
    const QColor background = error ? QColor(0xE0, 0x4F, 0x5F) : tokens.color.toastBg;
    const QColor foreground = error ? QColor(Qt::white) : tokens.color.toastText;
    label->setStyleSheet(QStringLiteral("QLabel#toast{background:%1;color:%2;border-radius:18px;padding:8px "
                                        "20px;font-size:18px;font-weight:%3;}")
                             .arg(rgba(background), rgba(foreground))
                             .arg(error ? 400 : 300));
    // Applies the style sheet now; otherwise the size hint below could be measured without the
    // 18px font and the padding.
    label->ensurePolished();
    // One line while it fits the view; wrapped at the view's width beyond.
    const int widest = std::max(120, host->width() - 40);
    if (label->sizeHint().width() > widest) {
      label->setWordWrap(true);
      label->setFixedWidth(widest);
    }
    toast = label;
  }
  toast->adjustSize();
  const QSize size = toast->size().boundedTo(host->size());
  // Centred, low in the session's view, where the window's own toasts go.
  const int x = (host->width() - size.width()) / 2;
  // Nine tenths of the free height go above the toast: in a host 600 high, a toast 40 high starts
  // at 504 and leaves 56 below.
  const int y = int((host->height() - size.height()) * 0.9);
  toast->setGeometry(QRect(QPoint(x, y), size));
  toast->show();
  toast->raise();
  m_toast = toast;
  // The timer holds its own weak reference, not this object: the toast may be clicked away before
  // the time is up, and the callback then finds null.
  QPointer<QWidget> ref(toast);
  m_toastTimer = m_ctx.clock().oneShot(duration, [ref] {
    if (!ref) return;
    ref->hide();
    ref->deleteLater();
  });
}

void SessionDialogs::enterPassword() {
  enterPasswordDialog(m_ctx, m_sessionId, *m_manager);
}

void SessionDialogs::wrongPassword(const QString& type, const QString& title, const QString& text) {
  wrongPasswordDialog(m_ctx, m_sessionId, *m_manager, type, title, text);
}

void SessionDialogs::enter2Fa() {
  enter2FaDialog(m_ctx, m_sessionId, *m_manager);
}

void SessionDialogs::enterUserLogin() {
  enterUserLoginDialog(m_ctx, m_sessionId, *m_manager);
}

void SessionDialogs::enterUserLoginAndPassword() {
  enterUserLoginAndPasswordDialog(m_ctx, m_sessionId, *m_manager);
}

void SessionDialogs::waitAccept(const QString& type, const QString& title, const QString& text) {
  showWaitAcceptDialog(m_ctx, m_sessionId, *m_manager, type, title, text);
}

void SessionDialogs::windowsSessions(const QString& title, const QString& text, const QString& sessionsJson) {
  showWindowsSessionsDialog(m_ctx, title, text, *m_manager, m_sessionId, sessionsJson);
}

void SessionDialogs::relayHint(const models::RelayHint& hint) {
  // The three callbacks are filled in by position: close, retry, connect via relay.
  showRelayHintDialog(m_ctx, m_sessionId, *m_manager, hint.type, hint.title, hint.text,
                      {hint.close, hint.retry, hint.connectViaRelay});
}

void SessionDialogs::waitingForImage(const QString& type, const QString& title, const QString& text) {
  showWaitingForImageDialog(m_ctx, m_sessionId, *m_manager, type, title, text);
}

void SessionDialogs::onBlock(const QString& type, const QString& title, const QString& text) {
  showOnBlockDialog(m_ctx, m_sessionId, type, title, text, *m_manager);
}

void SessionDialogs::waitUac(const QString& type) {
  showWaitUacDialog(m_ctx, m_sessionId, *m_manager, type);
}

void SessionDialogs::elevationError(const QString& type, const QString& title, const QString& text) {
  showElevationError(m_ctx, m_sessionId, type, title, text, *m_manager);
}

bool SessionDialogs::allowAskForNoteAtEndOfConnection(bool closeSession) const {
  return m_session && models::allowAskForNoteAtEndOfConnection(m_session, closeSession);
}

// The strings are taken by value so that the coroutine owns them while the dialog is open. An
// empty type is passed on as no kind at all, and without a session the answer is false at once.
QCoro::Task<bool> SessionDialogs::connEndNote(QString type, QString title, QString text) {
  if (!m_session) co_return false;
  std::optional<QString> kind;
  if (!type.isEmpty()) kind = type;
  auto ask = showConnEndAuditDialog(*m_session, *m_manager, kind, title, text);
  co_return co_await std::move(ask);
}

void SessionDialogs::closeConnection(std::optional<QString> tabId) {
  common::closeConnection(m_ctx, tabId);
}

void SessionDialogs::openMonitorInNewTabOrWindow(int display, const QString& peerId,
                                                 std::optional<QRect> screen) {
  // The count is that of the peer's displays as known now, or 0 when no session or no model is
  // there to ask.
  const int count =
      m_session && m_session->ffiModel ? int(m_session->ffiModel->peerInfo->displays.value().size()) : 0;
  common::openMonitorInNewTabOrWindow(m_ctx, display, peerId, count,
                                      screen ? std::optional<QRectF>(QRectF(*screen)) : std::nullopt);
}

}  // namespace app::desktop::widgets
