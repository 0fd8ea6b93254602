/*
 * Drives the pairing dialog by sending JSON requests to the agent process, one child per request.
 * A request goes from the dialog's state to startCall, which runs it in the window's scope and
 * opens a gate when it ends; requestRun waits at that gate and hands the answer to apply, which
 * merges it and moves the phase. Closing puts a new gate in the window's container, and calls
 * started afterwards wait there until the cancel is done. The phase decides whether the timer
 * polls and which user actions are accepted.
 */
#include "features/updates/model/phone_setup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/child_process.h"
#include "core/scoped_task.h"
#include "core/window_context.h"
#include "features/updates/log.h"

namespace app::updates {

namespace {

using namespace std::chrono_literals;

// Counts code points after decoding, not bytes: 16384 two-byte characters are 32768 bytes and
// still pass, while 16385 characters fail.
constexpr qsizetype kAnswerLimit = 16384;
const QString kRunFailed =
    QStringLiteral("Could not complete setup. Check the connection and invitation, then try again.");

// Opens once; every frame waiting for it then goes on.
struct Gate {
  bool open = false;
  std::vector<std::shared_ptr<models::ScopedWaiter>> waiters;
  void release() {
    // Opened before anyone is resumed, so a frame that comes to the gate meanwhile passes. The
    // list is moved out first because a resumed frame may run code that touches it.
    open = true;
    auto waiting = std::move(waiters);
    for (auto& w : waiting) w->resume();
  }
};

QCoro::Task<void> waitGate(const std::shared_ptr<Gate>& gate) {
  // The frame can outlive the caller's reference, so it holds its own share. A null gate means
  // there is nothing to wait for.
  const std::shared_ptr<Gate> g = gate;
  if (!g || g->open) co_return;
  auto waiter = std::make_shared<models::ScopedWaiter>();
  g->waiters.push_back(waiter);
  co_await models::detail::AwaitSlot{*waiter, false};
}

// The cancel of the dialog closed last, per window: later calls wait for it.
struct PendingCancel {
  std::shared_ptr<Gate> gate;
};

// Kept in the window's container rather than in the dialog's state, so the next dialog finds the
// cancel of the one before it.
PendingCancel& pendingCancel(WindowContext& ctx) {
  static const QString tag = QStringLiteral("phone-setup");
  if (auto* p = ctx.container().find<PendingCancel>(tag)) return *p;
  return ctx.container().put(std::make_shared<PendingCancel>(), tag);
}

// The phases in which the timer asks for status. In "invitation" and "retry" the user acts next,
// and a status answer would overwrite the phase that useInvitation and finish test.
bool polled(const QString& phase) {
  return phase == QLatin1String("pending") || phase == QLatin1String("approved") ||
         phase == QLatin1String("finishing");
}

}  // namespace

// Shared by the running call and those who wait for it. An empty `answer` once `done` is open
// means the call failed.
struct AgentCall {
  std::shared_ptr<Gate> done = std::make_shared<Gate>();
  std::optional<QJsonObject> answer;
};

namespace {

// Runs in the window's scope, so a call outlives the dialog that made it.
std::shared_ptr<AgentCall> startCall(WindowContext& ctx, const QString& agent, const QJsonObject& request) {
  auto call = std::make_shared<AgentCall>();
  // Taken when the call is made, so it waits for a cancel already pending but not for one that a
  // later close adds.
  std::shared_ptr<Gate> before = pendingCancel(ctx).gate;
  ctx.scope().start(
      [&ctx, agent, request, call, before]() -> QCoro::Task<void> {
        auto waiting = waitGate(before);
        co_await std::move(waiting);
        try {
          auto running = runPhoneSetup(ctx.clock(), agent, request);
          call->answer = co_await std::move(running);
        } catch (const std::exception& e) {
          qCDebug(lcUpdates).noquote() << "[Phone Setup]" << request.value(QLatin1String("action")).toString()
                                       << "failed:" << e.what();
        }
        // Opened after a logged failure as well; otherwise requestRun and a closing dialog's
        // cancel would wait for ever.
        call->done->release();
      },
      "Phone Setup", "agent call");
  return call;
}

}  // namespace

QCoro::Task<QJsonObject> runPhoneSetup(models::Clock& clock, const QString& agent,
                                       const QJsonObject& request) {
  ChildRequest child;
  child.program = agent;
  child.arguments = {QStringLiteral("phone-setup")};
  child.limit = 25s;
  child.input = QJsonDocument(request).toJson(QJsonDocument::Compact);
  auto running = runChild(clock, std::move(child));
  const ChildResult result = co_await std::move(running);
  if (!result.succeeded()) throw std::runtime_error(kRunFailed.toStdString());
  // Stateless makes a character cut off at the end an error instead of a rest kept for more input.
  // The decoding happens on conversion to QString, so hasError is asked after that.
  QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = strict(result.output);
  if (strict.hasError() || text.toUcs4().size() > kAnswerLimit)
    throw std::runtime_error(kRunFailed.toStdString());
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  if (!doc.isObject()) throw std::runtime_error(kRunFailed.toStdString());
  co_return doc.object();
}

bool validQrRows(const QStringList& rows) {
  const qsizetype n = rows.size();
  // A symbol of version v has 17 + 4v modules a side: 21 for version 1, 81 for version 16. 25
  // passes, since 4 % 4 is 0; 22 fails, and so does an empty list.
  if (n < 21 || n > 81 || (n - 21) % 4 != 0) return false;
  for (const QString& row : rows) {
    if (row.size() != n) return false;
    for (QChar c : row)
      if (c != QLatin1Char('0') && c != QLatin1Char('1')) return false;
  }
  return true;
}

const QString PhoneSetupState::kCallFailed =
    QStringLiteral("Could not complete this request. Check the connection and invitation, then try again.");

PhoneSetupState::PhoneSetupState(WindowContext& ctx, QString agent, std::function<bool(const QString&)> copy)
    : m_ctx(ctx), m_agent(std::move(agent)), m_copy(std::move(copy)), m_scope(ctx) {}

PhoneSetupState::~PhoneSetupState() {
  m_statusTimer.cancel();
}

void PhoneSetupState::start() {
  request(QStringLiteral("host-pair-start"));
  m_statusTimer = m_scope.repeat(3s, [this] {
    // A tick during a running request is dropped, not queued; the next one asks again.
    if (!m_busy && polled(m_phase)) request(QStringLiteral("host-pair-status"));
  });
}

QStringList PhoneSetupState::qrRows() const {
  QStringList rows;
  // Entries that are not strings are left out. The list is then shorter than its rows are long,
  // and validQrRows refuses it.
  for (const QJsonValue& v : m_answers.value(QLatin1String("qr")).toArray())
    if (v.isString()) rows << v.toString();
  return rows;
}

QString PhoneSetupState::pairCode() const {
  return m_answers.value(QLatin1String("pairCode")).toString();
}

QString PhoneSetupState::group() const {
  const QJsonValue g = m_answers.value(QLatin1String("groupName"));
  return g.isString() ? g.toString() : QStringLiteral("the approved group");
}

void PhoneSetupState::setInvitation(const QString& text) {
  m_invitation = text;
  // An edit takes back the check, so the next use asks anew instead of approving. This also holds
  // while a check is running: its "invitation" answer finds no checked text to match.
  m_checkedInvitation.clear();
  if (m_phase == QLatin1String("invitation")) m_phase = QStringLiteral("pending");
  emit changed();
}

void PhoneSetupState::toggleInvitation() {
  if (m_busy) return;
  m_invitationShown = !m_invitationShown;
  emit changed();
}

void PhoneSetupState::startNewRequest() {
  request(QStringLiteral("host-pair-start"));
}

void PhoneSetupState::useInvitation() {
  const QString text = m_invitation.trimmed();
  if (m_busy || text.isEmpty()) return;
  // The same button works in two steps: the first press sends approve false, and once the phase is
  // "invitation" a second press with the same trimmed text sends true. The comparison must come
  // before the text is stored below, or the text would always match itself.
  const bool approve = m_phase == QLatin1String("invitation") && text == m_checkedInvitation;
  m_checkedInvitation = text;
  request(QStringLiteral("host-pair-invitation"),
          {{QStringLiteral("invitation"), text}, {QStringLiteral("approve"), approve}});
}

void PhoneSetupState::finish() {
  const QString name = m_name.trimmed();
  // A name is accepted in just two phases: first after the approval, then again when the agent
  // asks for a retry.
  if (m_busy || (m_phase != QLatin1String("approved") && m_phase != QLatin1String("retry")) || name.isEmpty())
    return;
  request(QStringLiteral("host-pair-finish"), {{QStringLiteral("name"), name}});
}

void PhoneSetupState::copyCode() {
  const QString code = pairCode();
  if (code.isEmpty()) return;
  if (!m_copy || !m_copy(code)) {
    m_error = QStringLiteral("Could not copy the code. Select it and copy manually.");
    emit changed();
  }
}

void PhoneSetupState::close() {
  if (m_closed) return;
  // Set first, so no new request starts and an answer still on its way is not applied.
  m_closed = true;
  m_statusTimer.cancel();
  PendingCancel& pending = pendingCancel(m_ctx);
  const std::shared_ptr<Gate> before = pending.gate;
  auto mine = std::make_shared<Gate>();
  // In place before the task starts, so a dialog opened at once already waits for this cancel. The
  // call in flight began earlier and does not wait for this gate, so the two cannot block each
  // other.
  pending.gate = mine;
  const std::shared_ptr<AgentCall> current = m_current;
  WindowContext& ctx = m_ctx;
  const QString agent = m_agent;
  ctx.scope().start(
      [&ctx, agent, before, current, mine]() -> QCoro::Task<void> {
        auto earlier = waitGate(before);
        co_await std::move(earlier);
        if (current) {
          auto inFlight = waitGate(current->done);
          co_await std::move(inFlight);
        }
        const QJsonObject cancelRequest{{QStringLiteral("action"), QStringLiteral("host-pair-cancel")}};
        try {
          auto cancelling = runPhoneSetup(ctx.clock(), agent, cancelRequest);
          co_await std::move(cancelling);
        } catch (const std::exception& e) {
          qCDebug(lcUpdates).noquote() << "[Phone Setup] cancel failed:" << e.what();
        }
        // Released even when the cancel failed, or later dialogs would hang.
        mine->release();
        PendingCancel& p = pendingCancel(ctx);
        // If a second dialog has closed meanwhile, its gate is stored here and must stay; only
        // this task's own gate is removed.
        if (p.gate == mine) p.gate.reset();
      },
      "Phone Setup", "cancel");
  emit finished();
}

void PhoneSetupState::request(const QString& action, const QJsonObject& keys) {
  if (m_busy || m_closed) return;
  m_scope.start([this, action, keys] { return requestRun(action, keys); }, "Phone Setup", "request");
}

QCoro::Task<void> PhoneSetupState::requestRun(const QString& actionText, const QJsonObject& keyValues) {
  // Both arguments are references, so they are copied into the payload before the first await.
  QJsonObject payload = keyValues;
  payload.insert(QStringLiteral("action"), actionText);
  m_busy = true;
  m_error.clear();
  emit changed();
  auto call = startCall(m_ctx, m_agent, payload);
  // Kept so that close can wait for this call before it sends the cancel.
  m_current = call;
  auto waiting = waitGate(call->done);
  co_await std::move(waiting);
  m_busy = false;
  if (m_closed) {
    emit changed();
    co_return;
  }
  if (!call->answer) {
    m_error = kCallFailed;
    emit changed();
    co_return;
  }
  apply(*call->answer);
}

void PhoneSetupState::apply(const QJsonObject& answer) {
  const QJsonValue phaseValue = answer.value(QLatin1String("phase"));
  if (phaseValue == QJsonValue(QStringLiteral("complete"))) {
    m_statusTimer.cancel();
    // Makes a later close do nothing, so no cancel is sent for a finished pairing.
    m_closed = true;
    emit finished();
    return;
  }
  const QString previous = m_phase;
  // Merged key by key: after an answer with a QR code, one that holds just a phase leaves the code
  // on show. The phase itself is not kept over; an answer without one gives "idle", which stops
  // the polling.
  for (auto it = answer.begin(); it != answer.end(); ++it) m_answers.insert(it.key(), it.value());
  m_phase = phaseValue.isString() ? phaseValue.toString() : QStringLiteral("idle");
  const bool wasNaming = previous == QLatin1String("approved") || previous == QLatin1String("retry");
  // A retry always takes the agent's proposal, even over a typed name. Otherwise an empty name is
  // filled only on the way into naming: pending to approved proposes one, but the next poll,
  // approved to approved, does not refill a field the user has cleared.
  if (m_phase == QLatin1String("retry") || (!wasNaming && m_name.isEmpty())) {
    const QJsonValue friendly = answer.value(QLatin1String("friendlyName"));
    const QJsonValue pc = answer.value(QLatin1String("pcName"));
    m_name = friendly.isString() ? friendly.toString() : pc.isString() ? pc.toString() : QString();
    emit nameProposed();
  }
  emit changed();
  // Emitted on the change alone, so repeated polls in this phase do not pull the focus back to the
  // name field.
  if (m_phase == QLatin1String("approved") && previous != QLatin1String("approved")) emit approved();
}

}  // namespace app::updates
