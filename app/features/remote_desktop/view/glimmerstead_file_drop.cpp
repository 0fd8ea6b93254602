/*
 * Asks the main window to open File Transfer, either on request for a peer or with files dropped
 * on the session view, and tells the user when that fails. Both paths await a MainWindowCall and
 * pass the reply through answerText(), where no text means success; the request shows a failure as
 * an alert, the drop as a toast. The drop target filters the view's events and keeps three flags,
 * active, dragging and opening, from which sync() derives the cover. Code that changes a flag must
 * therefore reach sync() afterwards.
 */
#include "features/remote_desktop/view/glimmerstead_file_drop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "core/window_context.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/toast.h"
#include "kit/widgets/dialog.h"
#include "kit/widgets/overlay.h"

namespace app::desktop {

namespace {

const QString kSignInAndTryAgain =
    QStringLiteral("Could not open File Transfer. Sign in to Viewer and try again.");

// Reads the reply from the most specific case down: a failed call, a map saying it opened, a map
// with its own message, then a general text. A map with opened false and the message "Busy" gives
// "Busy"; a bare true is not a map and gives the general text.
std::optional<QString> answerText(const runner::Reply& reply) {
  if (!reply) return kSignInAndTryAgain;
  const QVariant answer = *reply;
  if (answer.typeId() == QMetaType::QVariantMap || answer.typeId() == QMetaType::QVariantHash) {
    const QVariantMap map = answer.toMap();
    if (map.value(QStringLiteral("opened")) == QVariant(true)) return std::nullopt;
    const QVariant message = map.value(QStringLiteral("message"));
    // A message of another type is passed over in favour of the general text, so no converted
    // value is shown to the user.
    if (message.typeId() == QMetaType::QString) return message.toString();
  }
  return QStringLiteral("Could not open File Transfer. Try again.");
}

QStringList localPaths(const QMimeData* mime) {
  QStringList paths;
  if (!mime) return paths;
  // Links that do not point to a local file are left out, and the rest keep their order.
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  return paths;
}

QCoro::Task<std::optional<QVariant>> showFileTransferAlert(WindowContext& ctx, const QString& text) {
  // The text is copied into the builder, so the builder does not depend on the caller's string.
  return ctx.dialogManager().show([&ctx, text](const common::OverlayDialogManager::Close& close) {
    // OK, submit and cancel all close with no value, so the awaiting caller cannot tell them apart
    // and need not.
    auto ok = [close] { close(std::nullopt); };
    common::CustomAlertDialog::Options o;
    auto* title = new QLabel(QStringLiteral("File Transfer"));
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-size:18px;font-weight:600;"));
    o.title = title;
    auto* content = new QLabel(text);
    content->setObjectName(QStringLiteral("fileTransferAlertText"));
    // The text may come from the reply, so it is shown literally instead of being read as rich
    // text.
    content->setTextFormat(Qt::PlainText);
    content->setWordWrap(true);
    o.content = content;
    o.actions = {common::dialogButton(ctx, QStringLiteral("OK"), ok)};
    o.onSubmit = ok;
    o.onCancel = ok;
    auto* dialog = new common::CustomAlertDialog(ctx, std::move(o));
    dialog->setObjectName(QStringLiteral("fileTransferAlert"));
    return dialog;
  });
}

}  // namespace

MainWindowCall mainWindowCall(WindowContext& ctx) {
  return [port = ctx.host()](const QString& method, const QVariant& argument) -> QCoro::Task<runner::Reply> {
    // Without a host the call still answers, with an error reply, so callers handle it like any
    // failed call and the user sees the sign-in text.
    if (!port)
      co_return tl::unexpected(
          runner::ChannelError{runner::kMissingChannel, QStringLiteral("no window host"), {}});
    co_return co_await port->invokeMethod(0, method, argument);
  };
}

std::optional<QString> fileTransferAnswerText(const runner::Reply& reply) {
  return answerText(reply);
}

QCoro::Task<void> glimmersteadRequestFileTransfer(WindowContext& ctx, const QPointer<QWidget>& view,
                                                  const QString& peer, const MainWindowCall& call) {
  // The method name and request are locals of the coroutine because the call takes them by
  // reference and they must last until the answer.
  const QString method = QStringLiteral("glimmerstead-open-file-transfer");
  const QVariant request = QVariantMap{{QStringLiteral("peer"), peer}};
  const runner::Reply reply = co_await call(method, request);
  const std::optional<QString> text = answerText(reply);
  // The view may be closed while the main window works, so it is tested after the wait; the alert
  // is then skipped.
  if (!text || !view) co_return;
  auto alert = showFileTransferAlert(ctx, *text);
  co_await std::move(alert);
}

GlimmersteadFileDropTarget::GlimmersteadFileDropTarget(WindowContext& ctx, QString peer, QWidget* sessionView,
                                                       MainWindowCall call)
    : QObject(sessionView),
      m_ctx(ctx),
      m_peer(std::move(peer)),
      m_view(sessionView),
      m_call(std::move(call)),
      m_scope(ctx) {
  // Matches the initial m_active of true, so a first setActive(true) has nothing to do.
  sessionView->setAcceptDrops(true);
  sessionView->installEventFilter(this);
  m_cover = new QWidget(sessionView);
  m_cover->setObjectName(QStringLiteral("fileDropCover"));
  // Lets mouse input pass to the session view while the cover is shown.
  m_cover->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_cover->setAttribute(Qt::WA_StyledBackground);
  // The id selector keeps the dimming off the card and labels inside. An alpha of 138 out of 255
  // is about 54 percent black.
  m_cover->setStyleSheet(QStringLiteral("#fileDropCover{background:rgba(0,0,0,138);}"));
  auto* centre = new QVBoxLayout(m_cover);
  centre->setAlignment(Qt::AlignCenter);
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("fileDropCard"));
  const common::ThemeTokens& tokens = ctx.theme().tokens();
  card->setStyleSheet(
      QStringLiteral("#fileDropCard{background:%1;border-radius:12px;}").arg(tokens.surface.name()));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(24, 18, 24, 18);
  row->setSpacing(12);
  auto* icon = new QLabel;
  icon->setPixmap(common::iconPixmap(QStringLiteral("file_download"), tokens.onSurface, 32));
  row->addWidget(icon);
  m_coverText = new QLabel;
  m_coverText->setObjectName(QStringLiteral("fileDropText"));
  m_coverText->setTextFormat(Qt::PlainText);
  m_coverText->setStyleSheet(QStringLiteral("font-size:18px;color:%1;").arg(tokens.onSurface.name()));
  row->addWidget(m_coverText);
  centre->addWidget(card);
  // With no drag and nothing opening the text is empty, so this first call hides the cover.
  sync();
}

GlimmersteadFileDropTarget::~GlimmersteadFileDropTarget() = default;

void GlimmersteadFileDropTarget::setActive(bool active) {
  if (m_active == active) return;
  m_active = active;
  if (m_view) m_view->setAcceptDrops(active);
  // A drag is forgotten, but m_opening stays as it is because the request is still running.
  // Reactivating before the answer brings the opening line back.
  if (!active) m_dragging = false;
  sync();
}

QString GlimmersteadFileDropTarget::coverText() const {
  if (!m_active) return {};
  // Opening wins over dragging, so the cover keeps reporting the running request.
  if (m_opening) return QStringLiteral("Opening File Transfer…");
  if (m_dragging) return QStringLiteral("Drop files to copy to the remote Desktop");
  return {};
}

bool GlimmersteadFileDropTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_view) return false;
  switch (event->type()) {
    case QEvent::Resize:
      // The cover is in no layout and has to follow the view's size by hand. Returning false lets
      // the view handle its own resize too.
      m_cover->setGeometry(m_view->rect());
      return false;
    case QEvent::DragEnter: {
      auto* e = static_cast<QDragEnterEvent*>(event);
      // While one drop is being opened a new drag is refused, so requests from this target do not
      // overlap.
      if (!m_active || m_opening || !e->mimeData()->hasUrls()) {
        e->ignore();
        return true;
      }
      e->acceptProposedAction();
      m_dragging = true;
      sync();
      return true;
    }
    case QEvent::DragMove:
      static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
      return true;
    case QEvent::DragLeave:
      m_dragging = false;
      sync();
      return true;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      m_dragging = false;
      // Tested again because setActive(false) can arrive between the enter and the drop. This
      // branch calls sync() itself; the accepted one gets it from drop().
      if (!m_active || m_opening) {
        e->ignore();
        sync();
        return true;
      }
      e->acceptProposedAction();
      drop(localPaths(e->mimeData()));
      return true;
    }
    default:
      return false;
  }
}

void GlimmersteadFileDropTarget::drop(QStringList paths) {
  // Set before the task starts, so the cover goes straight from the drop hint to the opening line
  // and further drags are refused at once.
  m_opening = true;
  sync();
  m_scope.start([this, paths] { return opening(paths); }, "Remote Page", "opening dropped files");
}

QCoro::Task<void> GlimmersteadFileDropTarget::opening(const QStringList& paths) {
  const QString method = QStringLiteral("glimmerstead-drop-files");
  // The paths are copied into the request before the wait, and after it only members and the reply
  // are used.
  const QVariant request =
      QVariantMap{{QStringLiteral("peer"), m_peer}, {QStringLiteral("paths"), QVariant(paths)}};
  const runner::Reply reply = co_await m_call(method, request);
  // Cleared as soon as the answer is in, whether it succeeded or not, so the view takes drops
  // again before any toast appears.
  m_opening = false;
  sync();
  if (const std::optional<QString> text = answerText(reply)) common::showToast(m_ctx, *text, 0.9);
}

void GlimmersteadFileDropTarget::sync() {
  const QString text = coverText();
  m_coverText->setText(text);
  // The geometry is set before the cover is shown, so it appears at the view's current size.
  if (m_view) m_cover->setGeometry(m_view->rect());
  m_cover->setVisible(!text.isEmpty());
  // Widgets added to the view after the cover would otherwise be stacked above it.
  if (!text.isEmpty()) m_cover->raise();
}

}  // namespace app::desktop
