/*
 * Ties a session's disconnect and first-frame signals to a recovery object and turns its callbacks
 * into page state. create() does the wiring: the session model reports a lost connection to the
 * recovery, which calls back to pause the page, resume the session or end it. A resume writes a
 * request into a session option and then waits on a Pending, which the core's event, a time limit
 * or dispose() settles. Callbacks that can run late hold weak references, because page, session
 * and recovery can each go first.
 */
#include "features/remote_desktop/view/remote_page_recovery.h"

#include <qcoro/qcorofuture.h>
#include <QDebug>
#include <QJsonDocument>
#include <QPromise>
#include <QTimer>
#include <stdexcept>

#include "core/bridge/velmoran_impl.h"
#include "core/consts.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/remote_desktop/view/remote_page.h"
#include "kit/tab_controller.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/recovery.h"
#include "session/session_hooks.h"

namespace app::desktop {

namespace {

using models::FFI;
using models::GlimmersteadRecovery;

// The error text thrown by resumeGlimmerstead() spells out these 4 seconds, so the two must change
// together.
constexpr std::chrono::seconds kResumeAnswerWait(4);
const QString kReconnectOption = QStringLiteral("glimmerstead-authorized-reconnect");

}  // namespace

// One resume waiting for the core's answer; none when it timed out.
struct RemotePageRecovery::Pending {
  QPromise<std::optional<QString>> promise;
  bool answered = false;
  models::Timer limit;

  // The core's event, the time limit and dispose() can all get here, and the first one wins. The
  // flag is set before the promise finishes, so a later call returns without adding a second
  // result.
  void settle(std::optional<QString> status) {
    if (answered) return;
    answered = true;
    limit.cancel();
    promise.addResult(std::move(status));
    promise.finish();
  }
};

// Keys are gathered first and closed in one call, so the tab list does not change while it is
// being walked.
void closeEndedQuickSupportTabs(DesktopTabController& tabs, const QString& peer) {
  QStringList keys;
  for (const auto& tab : tabs.tabs()) {
    const RemotePage* page = remotePageOf(tab->page);
    if (!page || !page->options().quickSupport) continue;
    // The native peer id decides when there is one; otherwise the page's own id is compared.
    if (page->options().nativePeerId.value_or(page->id()) == peer) keys << tab->key;
  }
  if (!keys.isEmpty()) tabs.closeKeys(keys);
}

std::unique_ptr<RemotePageRecovery> RemotePageRecovery::create(
    WindowContext& ctx, const std::shared_ptr<FFI>& ffi, QString id, QString peer, bool quickSupport,
    QProperty<bool>& recovering, QProperty<QString>& message, RecoveryPageHooks hooks) {
  if (common::appName(ctx) != kAppNameTechnician) return nullptr;
  std::unique_ptr<RemotePageRecovery> page(
      new RemotePageRecovery(ctx, ffi, std::move(id), recovering, message, std::move(hooks)));
  RemotePageRecovery* self = page.get();
  // Expires when the page object is destroyed, not at dispose(), which only sets m_disposed.
  std::weak_ptr<bool> alive = page->m_alive;

  GlimmersteadRecovery::Callbacks callbacks;
  callbacks.onReconnecting = [self](const QString& text) { self->enterRecovering(text); };
  callbacks.onStopped = [self](const QString& text) {
    // Must come before the message box: enterRecovering() dismisses every dialog and would take
    // the box down too.
    self->enterRecovering(QString());
    if (auto f = self->m_ffi.lock()) f->dialogManager().msgBox({"error", "Session ended", text, QString()});
  };
  callbacks.onRecovered = [self] {
    self->m_recovering = false;
    self->m_message = QString();
    if (self->m_hooks.setInputPaused) self->m_hooks.setInputPaused(false);
    if (self->m_hooks.reassertKeyboardGrab) self->m_hooks.reassertKeyboardGrab();
  };
  callbacks.onCustomerClosed = [self, alive] {
    // The zero timer lets the recovery's callback return before the hook runs. The page may be
    // gone by then, hence the second look at alive.
    QTimer::singleShot(0, [self, alive] {
      if (!alive.expired() && self->m_hooks.customerClosed) self->m_hooks.customerClosed();
    });
  };
  callbacks.resume = [self, alive](QString url) -> QCoro::Task<QString> {
    // The coroutine takes its values as parameters, which are copied into its frame. Captures
    // would live in the closure and dangle if the callbacks went while it was suspended.
    return [](RemotePageRecovery* page, std::weak_ptr<bool> alive, QString url) -> QCoro::Task<QString> {
      if (alive.expired()) co_return QStringLiteral("closed");
      co_return co_await page->resumeGlimmerstead(std::move(url));
    }(self, alive, std::move(url));
  };
  // Read from the page, because the hooks argument has already been moved into it.
  callbacks.invokeMainWindow = page->m_hooks.invokeMainWindow
                                   ? page->m_hooks.invokeMainWindow
                                   : GlimmersteadRecovery::mainWindowCall(ctx.host());
  page->m_recovery =
      GlimmersteadRecovery::create(ctx.clock(), std::move(peer), quickSupport, std::move(callbacks));

  models::FfiModel& model = *ffi->ffiModel;
  std::weak_ptr<GlimmersteadRecovery> recovery = page->m_recovery;
  // The model holds the recovery weakly; once it is gone the handler returns false.
  model.recoveryDisconnectHandler = [recovery](const QJsonObject& e) {
    auto r = recovery.lock();
    return r && r->disconnected(e);
  };
  model.recoveryEventHandler = [self, alive](const QJsonObject& e) {
    if (!alive.expired()) self->onRecoveryEvent(e);
  };
  // The first frame after every connect and resume.
  page->m_firstFrame = QPropertyNotifier(model.waitingForFirstImage(), [self, alive, &model] {
    // enterRecovering() and resumeGlimmerstead() set the flag to true, so its fall to false marks
    // a new frame.
    if (!alive.expired() && !model.waitingForFirstImage().value()) self->m_recovery->frameReceived();
  });
  return page;
}

RemotePageRecovery::RemotePageRecovery(WindowContext& ctx, const std::shared_ptr<FFI>& ffi, QString id,
                                       QProperty<bool>& recovering, QProperty<QString>& message,
                                       RecoveryPageHooks hooks)
    : m_ctx(ctx),
      m_ffi(ffi),
      m_id(std::move(id)),
      m_recovering(recovering),
      m_message(message),
      m_hooks(std::move(hooks)) {}

RemotePageRecovery::~RemotePageRecovery() {
  dispose();
}

void RemotePageRecovery::enterRecovering(const QString& message) {
  m_recovering = true;
  m_message = message;
  if (m_hooks.setInputPaused) m_hooks.setInputPaused(true);
  if (auto ffi = m_ffi.lock()) {
    ffi->ffiModel->setWaitingForFirstImage(true);
    ffi->dialogManager().dismissAll();
  }
  if (m_hooks.unblockMiddle) m_hooks.unblockMiddle();
}

QCoro::Task<QString> RemotePageRecovery::resumeGlimmerstead(QString launchUrl) {
  std::weak_ptr<bool> alive = m_alive;
  std::shared_ptr<FFI> ffi = m_ffi.lock();
  // A disposed page, a vanished session and a closed one all give the same answer, and no request
  // is sent.
  if (m_disposed || !ffi || ffi->closed) co_return QStringLiteral("closed");
  const std::optional<models::RecoveryAuthority> authority =
      models::glimmersteadRecoveryAuthority(m_id, launchUrl);
  if (!authority) co_return QStringLiteral("invalid");

  auto pending = std::make_shared<Pending>();
  pending->promise.start();
  QFuture<std::optional<QString>> answered = pending->promise.future();
  // Set before the request goes out, since the answer may arrive while that call is still running.
  // A newer resume takes this slot, and the older one then ends by its own time limit.
  m_pending = pending;
  const int sequence = ++m_resumeSequence;
  ffi->ffiModel->setWaitingForFirstImage(true);
  const QJsonObject request{{QStringLiteral("peer"), authority->peer},
                            {QStringLiteral("key"), authority->key},
                            {QStringLiteral("password"), authority->password},
                            {QStringLiteral("sequence"), sequence}};
  const QUuid sessionId = ffi->sessionId;
  // Dropped so that the suspended coroutine does not keep the session alive; only the copied
  // session id is needed from here.
  ffi.reset();
  models::Clock& clock = m_ctx.clock();
  // The page may be gone after a wait, so alive is tested before m_pending is touched. The
  // comparison keeps an older resume from clearing a newer one's slot.
  auto forget = [this, alive, pending] {
    if (!alive.expired() && m_pending == pending) m_pending.reset();
  };
  try {
    co_await m_ctx.bind().sessionSetUiOption(
        sessionId, kReconnectOption,
        QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
  } catch (const models::CallCancelled&) {
    // The waiting scope went: no failure to settle.
    throw;
  } catch (...) {
    forget();
    pending->settle(std::nullopt);
    throw;
  }
  // Pending owns the timer, so a strong reference in the timer's callback would form a cycle.
  std::weak_ptr<Pending> weak = pending;
  // Starts after the option call has returned, so the limit covers only the wait for the answer.
  // If the answer came earlier, the timer changes nothing.
  pending->limit = clock.oneShot(kResumeAnswerWait, [weak] {
    if (auto p = weak.lock()) p->settle(std::nullopt);
  });
  const std::optional<QString> status = co_await answered;
  forget();
  if (!status) throw std::runtime_error("no answer to the reconnect within 4 seconds");
  co_return *status;
}

void RemotePageRecovery::answer(const QString& status) {
  if (m_pending) m_pending->settle(status);
}

void RemotePageRecovery::onRecoveryEvent(const QJsonObject& event) {
  if (!m_pending || m_pending->answered) return;
  // Compared as text: after a second resume only "2" passes, and a late "1" is dropped. A JSON
  // number reads as an empty string here and is dropped as well.
  if (event.value(QLatin1String("sequence")).toString() != QString::number(m_resumeSequence)) return;
  const QJsonValue status = event.value(QLatin1String("status"));
  answer(status.isString() ? status.toString() : QStringLiteral("invalid"));
}

// Leaves the model's handlers and a pending resume in place; dispose() deals with those.
void RemotePageRecovery::disposeRecovery() {
  if (m_recovery) m_recovery->dispose();
}

void RemotePageRecovery::dispose() {
  if (m_disposed) return;
  m_disposed = true;
  // The recovery stops before the pending resume is answered, so "closed" reaches one that is
  // already disposed. The destructor calls dispose() again, which the flag turns into a no-op.
  disposeRecovery();
  std::shared_ptr<FFI> ffi = m_ffi.lock();
  if (ffi) ffi->ffiModel->recoveryEventHandler = nullptr;
  answer(QStringLiteral("closed"));
  if (ffi) ffi->ffiModel->recoveryDisconnectHandler = nullptr;
  // Assigning an empty notifier ends the subscription to the first-frame flag.
  m_firstFrame = QPropertyNotifier();
}

}  // namespace app::desktop
