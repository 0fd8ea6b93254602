/*
 * Connects to a customer by an eight-digit number: creates a request on the server, polls it until
 * it is ready, then fetches a launch URL and passes it to the open callback. The creation runs in
 * the window's scope and holds only the shared record, whose dialog pointer is cleared on close,
 * so a late answer can tell that nobody waits for it. Polls run in the dialog's own scope and end
 * with it. Failures meet in fail(), which cancels a held request and shows the message.
 */
#include "features/technician/model/quick_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

#include "core/consts.h"
#include "core/path_segment.h"
#include "core/scoped_task.h"
#include "core/window_context.h"
#include "session/glimmerstead_api.h"

namespace app::technician {

namespace {

using models::GlimmersteadError;

// Counted from the end of one poll to the start of the next, since each poll sets the timer only
// after its answer.
constexpr std::chrono::milliseconds kQuickSupportPoll{2000};
const QString kWaitingForAllow = QStringLiteral("Waiting for the customer to click Allow in QuickSupport.");

// The whole text must match: 36 lower-case hex digits or hyphens, with the hyphens' places left
// unchecked. Upper-case letters are refused.
bool quickSupportRequestIdMatches(const QString& text) {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9-]{36}")));
  return form.match(text).hasMatch();
}

QString requestPath(const QString& requestId, const char* tail = "") {
  return QStringLiteral("/api/quick-support/requests/") + pathSegment(requestId) + QString::fromLatin1(tail);
}

// Its arguments belong to the factory that started it, which outlives it.
QCoro::Task<void> cancelQuickSupportRequest(const std::shared_ptr<models::GlimmersteadApi>& api,
                                            const QString& requestId) {
  const QString path = requestPath(requestId, "/cancel");
  try {
    co_await api->request(path, models::GlimmersteadBody::object());
  } catch (const std::exception&) {
    // The server forgets an unanswered request on its own.
  }
}

}  // namespace

// What outlives the dialog: the request being created is cancelled once it
// arrives when the dialog has closed meanwhile.
struct GlimmersteadQuickSupport::Shared {
  std::shared_ptr<models::GlimmersteadApi> api;
  GlimmersteadQuickSupport* dialog = nullptr;  // none once closed
  QString number;
  // Once set, closing the dialog leaves the request alone, because the viewer has taken it over.
  bool handedOver = false;
};

// Accepts "1234-5678" and "12345678", but not "1234 5678".
bool quickSupportNumberMatches(const QString& text) {
  static const QRegularExpression form(
      QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4}-?[0-9]{4}")));
  return form.match(text).hasMatch();
}

// Nine characters hold two groups of four digits and a hyphen. A pasted "ID 1234 5678" becomes
// "12345678". Hyphens are kept wherever they stand, so the result can still fail
// quickSupportNumberMatches.
QString quickSupportNumberFilter(const QString& text) {
  QString kept;
  for (const QChar c : text)
    if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-')) kept += c;
  return kept.left(9);
}

GlimmersteadQuickSupport::GlimmersteadQuickSupport(WindowContext& ctx,
                                                   std::shared_ptr<models::GlimmersteadApi> api,
                                                   std::function<bool(const QString&)> open)
    : m_ctx(ctx), m_shared(std::make_shared<Shared>()), m_open(std::move(open)), m_scope(ctx) {
  m_shared->api = std::move(api);
  m_shared->dialog = this;
}

GlimmersteadQuickSupport::~GlimmersteadQuickSupport() {
  close();
}

// The cleared pointer marks the dialog as closed, so a second call, such as the destructor's after
// an explicit close, returns at once.
void GlimmersteadQuickSupport::close() {
  if (!m_shared->dialog) return;
  m_shared->dialog = nullptr;
  m_pollTimer.cancel();
  m_scope.cancel();
  // While the request is still being created there is no id yet; startRequest then finds the
  // pointer cleared and does the cancelling.
  if (m_requestId && !m_shared->handedOver && m_shared->api) {
    auto api = m_shared->api;
    const QString id = *m_requestId;
    // The window's scope carries this, as the dialog's own has just been cancelled. The lambda
    // holds copies because the dialog may be gone before the answer.
    m_ctx.scope().start([api, id] { return cancelQuickSupportRequest(api, id); }, "QuickSupport",
                        "cancelling the request");
  }
  m_requestId.reset();
}

bool GlimmersteadQuickSupport::handedOver() const {
  return m_shared->handedOver;
}

void GlimmersteadQuickSupport::setCode(const QString& text) {
  const QString kept = quickSupportNumberFilter(text);
  if (kept == m_code) return;
  m_code = kept;
  emit changed();
}

void GlimmersteadQuickSupport::connectCustomer() {
  if (!m_shared->dialog || !canConnect() || !m_shared->api) return;
  m_busy = true;
  m_error.reset();
  m_status = QStringLiteral("Asking the customer for permission…");
  // The server gets digits only: "1234-5678" is sent as "12345678".
  m_shared->number = QString(m_code).remove(QLatin1Char('-'));
  emit changed();
  // In the window's scope: a request the server creates after the dialog
  // closed is still cancelled.
  auto shared = m_shared;
  m_ctx.scope().start([shared] { return startRequest(shared); }, "QuickSupport", "starting a request");
}

void GlimmersteadQuickSupport::copyLink() {
  QGuiApplication::clipboard()->setText(kQuickSupportDownloadUrl);
  m_copied = true;
  emit changed();
}

// Reached from startRequest with a checked id. The busy flag stays set while the polls run.
void GlimmersteadQuickSupport::held(const QString& requestId) {
  m_requestId = requestId;
  m_status = kWaitingForAllow;
  emit changed();
  schedulePoll();
}

void GlimmersteadQuickSupport::schedulePoll() {
  // Cancelling first keeps at most one poll timer pending.
  m_pollTimer.cancel();
  m_pollTimer = m_scope.singleShot(kQuickSupportPoll, [this] {
    m_scope.start([this] { return poll(); }, "QuickSupport", "polling the request");
  });
}

QCoro::Task<void> GlimmersteadQuickSupport::poll() {
  if (!m_requestId) co_return;
  // Copies, because the members may be reset while the requests below wait.
  const QString id = *m_requestId;
  const std::shared_ptr<models::GlimmersteadApi> api = m_shared->api;
  const QString path = requestPath(id);
  std::optional<QString> failure;
  QString launchUrl;
  bool ready = false;
  QString state;
  try {
    // Scoped: a dialog closed meanwhile ends the wait, not the exchange.
    const QJsonObject answer = co_await models::scoped(api->request(path));
    ready = answer.value(QLatin1String("ready")) == QJsonValue(true);
    state = answer.value(QLatin1String("state")).toString();
    // Asked for only once the request is ready; a failure here ends the attempt just as a failed
    // poll does.
    if (ready) launchUrl = co_await models::scoped(api->connectQuickSupport(id));
  } catch (const GlimmersteadError& e) {
    failure = e.message;
  } catch (const std::exception&) {
    failure = QStringLiteral("The support request ended. Check with your customer and try again.");
  }
  ++m_answeredPolls;
  if (failure) {
    fail(*failure);
    co_return;
  }
  if (!ready) {
    // An approved request may not be ready yet, so it gets its own text and the polling goes on.
    m_status = state == QLatin1String("approved")
                   ? QStringLiteral("Approved. Preparing the customer’s screen…")
                   : kWaitingForAllow;
    emit changed();
    schedulePoll();
    co_return;
  }
  // A missing callback counts like one that refuses; either way fail() cancels the request.
  if (!m_open || !m_open(launchUrl)) {
    fail(QStringLiteral("The remote viewer could not be opened."));
    co_return;
  }
  // Set before the signal: a handler may close the dialog, and close() would otherwise cancel the
  // request the viewer has just opened.
  m_shared->handedOver = true;
  emit finished();
}

void GlimmersteadQuickSupport::fail(const QString& message) {
  m_pollTimer.cancel();
  // There is no id when the creation itself failed, so nothing is cancelled. The reset below keeps
  // a later close() from cancelling a second time.
  if (m_requestId) {
    auto api = m_shared->api;
    const QString id = *m_requestId;
    m_ctx.scope().start([api, id] { return cancelQuickSupportRequest(api, id); }, "QuickSupport",
                        "cancelling the request");
  }
  m_requestId.reset();
  m_busy = false;
  m_status.clear();
  m_error = message;
  emit changed();
}

QCoro::Task<void> GlimmersteadQuickSupport::startRequest(const std::shared_ptr<Shared>& shared) {
  const QString path = QStringLiteral("/api/quick-support/request");
  const models::GlimmersteadBody body{{"code", shared->number.toStdString()}};
  std::optional<QString> failure;
  QString requestId;
  try {
    const QJsonObject answer = co_await shared->api->request(path, body);
    const QJsonValue id = answer.value(QLatin1String("requestId"));
    if (id.isString() && quickSupportRequestIdMatches(id.toString()))
      requestId = id.toString();
    else
      failure = QStringLiteral("The support request could not be started.");
  } catch (const GlimmersteadError& e) {
    failure = e.message;
  } catch (const std::exception&) {
    failure = QStringLiteral("QuickSupport could not connect. Please try again.");
  }
  // Read only after the wait, since the dialog may have closed during it. The destructor calls
  // close(), so the pointer never outlasts the dialog.
  GlimmersteadQuickSupport* dialog = shared->dialog;
  if (!dialog) {
    // Awaited here because the call takes references to the shared record and the local id, which
    // must live until it ends.
    if (!requestId.isEmpty()) co_await cancelQuickSupportRequest(shared->api, requestId);
    co_return;
  }
  if (failure)
    dialog->fail(*failure);
  else
    dialog->held(requestId);
}

}  // namespace app::technician
