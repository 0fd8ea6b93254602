/*
 * Feeds the Host panel from two sources and runs its buttons. A refresh asks the runner's channel
 * first and the agent process second, then replaces both stored answers together and emits
 * changed; the derived getters read those answers. Commands, permission methods and the phone
 * setup pass through action, which admits one at a time, turns a failure into the panel's error
 * text and refreshes after a success. Update checks go to a separate driver that works from the
 * same executable path.
 */
#include "features/updates/model/mac_host_state.h"

#include <window_port/channels.h>
#include <window_port/window_port.h>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <stdexcept>

#include "core/child_process.h"
#include "core/window_context.h"
#include "features/updates/log.h"

namespace app::updates {

namespace {

using namespace std::chrono_literals;

// A refusal of the runner's channel, whose message the page shows.
struct ChannelFailure : std::runtime_error {
  QString message;
  explicit ChannelFailure(QString m) : std::runtime_error(m.toStdString()), message(std::move(m)) {}
};

const QString kChannel = QString::fromLatin1(runner::kGlimmersteadHostChannel);

// Gives a window without a runner an ordinary error reply, so refresh and channelCall need no case
// of their own for it.
QCoro::Task<runner::Reply> noRunner() {
  co_return tl::unexpected(runner::ChannelError{QStringLiteral("unavailable"), {}, {}});
}

}  // namespace

const QString MacHostState::kSetupFailed =
    QStringLiteral("Setup could not finish. Check the macOS permission shown above, then try again.");

MacHostState::MacHostState(WindowContext& ctx, MacHostOptions options)
    : m_ctx(ctx), m_options(std::move(options)), m_scope(ctx) {
  // The path is settled before the driver is made, so the agent commands and the driver start from
  // the same executable.
  if (m_options.executablePath.isEmpty()) m_options.executablePath = QCoreApplication::applicationFilePath();
  UpdateProcess process = UpdateProcess::current();
  process.executablePath = m_options.executablePath;
  m_updates =
      std::make_unique<GlimmersteadUpdates>(ctx.clock(), QStringLiteral("host"), m_options.dialogs, process);
}

MacHostState::~MacHostState() {
  m_timer.cancel();
}

void MacHostState::start() {
  auto poll = [this] { m_scope.start([this] { return refresh(); }, "Host Page", "refresh"); };
  poll();
  m_timer = m_scope.repeat(3s, poll);
}

bool MacHostState::enrolled() const {
  // Compares with a JSON true, so a missing key, an empty answer or the string "true" counts as
  // false.
  return m_agent.value(QLatin1String("enrolled")) == QJsonValue(true);
}
bool MacHostState::paused() const {
  return m_agent.value(QLatin1String("paused")) == QJsonValue(true);
}
bool MacHostState::serviceEnabled() const {
  return m_runner.value(QLatin1String("service")) == QJsonValue(QStringLiteral("enabled"));
}
bool MacHostState::agentAnswers() const {
  const QJsonValue v = m_agent.value(QLatin1String("version"));
  return v.isString() && !v.toString().isEmpty();
}

// `word` is read again after the await for the error texts, so it must outlive the call; callers
// pass string literals.
QCoro::Task<QJsonObject> MacHostState::agentCommand(const char* word) {
  ChildRequest request;
  request.program = QFileInfo(m_options.executablePath).absolutePath() + QStringLiteral("/ostlerwick-agent");
  request.arguments = {QString::fromLatin1(word)};
  // A hung agent is ended at the limit, so polls leave none behind.
  request.limit = 25s;
  auto running = runChild(m_ctx.clock(), std::move(request));
  const ChildResult result = co_await std::move(running);
  if (!result.succeeded()) throw std::runtime_error(std::string(word) + " did not succeed");
  const QJsonDocument doc = QJsonDocument::fromJson(result.output.trimmed());
  if (!doc.isObject()) throw std::runtime_error(std::string(word) + " answered no JSON object");
  co_return doc.object();
}

QCoro::Task<runner::Reply> MacHostState::invoke(const QString& method) {
  if (m_options.channel) return m_options.channel(method);
  runner::WindowPort* host = m_ctx.host();
  if (!host) return noRunner();
  return host->invokeChannel(kChannel, method, {});
}

QCoro::Task<void> MacHostState::channelCall(const QString& method) {
  auto calling = invoke(method);
  const runner::Reply reply = co_await std::move(calling);
  if (!reply) {
    // A message from the runner reaches the page as it is; a bare code becomes a plain
    // runtime_error, for which action shows kSetupFailed.
    if (!reply.error().message.isEmpty()) throw ChannelFailure(reply.error().message);
    throw std::runtime_error(reply.error().code.toStdString());
  }
}

QCoro::Task<void> MacHostState::refresh() {
  // Drops a poll that overlaps another. If host-status takes 10 s, the ticks at 3, 6 and 9 s
  // return here and the one at 12 s asks again.
  if (m_refreshing) co_return;
  m_refreshing = true;
  // Clears the flag on each way out, early returns and exceptions included; a flag left set would
  // stop all later polls.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{m_refreshing};
  auto asking = invoke(QStringLiteral("status"));
  const runner::Reply reply = co_await std::move(asking);
  if (!reply) {
    // The last answers stay in place and no change is emitted, so one failed poll does not blank
    // the panel.
    qCDebug(lcUpdates).noquote() << "[Host Page] status failed:" << reply.error().message;
    co_return;
  }
  QJsonObject runnerStatus = QJsonObject::fromVariantMap(reply->toMap());
  QJsonObject agent;
  if (runnerStatus.value(QLatin1String("service")) == QJsonValue(QStringLiteral("enabled"))) {
    try {
      auto status = agentCommand("host-status");
      agent = co_await std::move(status);
    } catch (const std::exception& e) {
      // `agent` stays empty here, so enrolled, paused and agentAnswers turn false although the
      // service is enabled.
      qCDebug(lcUpdates).noquote() << "[Host Page] host-status failed:" << e.what();
    }
  }
  // Both are stored after the last await, so a reader never meets a new runner status beside an
  // old agent status.
  m_runner = runnerStatus;
  m_agent = agent;
  emit changed();
  if (enrolled() && !m_startupCheckMade) {
    // Set before the await, so a check that fails is not tried again at the next poll.
    m_startupCheckMade = true;
    // Polls that fall due meanwhile are skipped: the prompts are not redrawn under.
    auto checking = m_updates->run(false, true);
    co_await std::move(checking);
  }
}

QCoro::Task<void> MacHostState::runCommand(const char* word) {
  auto running = agentCommand(word);
  co_await std::move(running);
}

// `work` is called before the first suspension; the caller's function may go.
QCoro::Task<void> MacHostState::action(const std::function<QCoro::Task<void>()>& work) {
  if (m_busy) co_return;
  m_busy = true;
  m_error.clear();
  emit changed();
  try {
    auto doing = work();
    co_await std::move(doing);
    auto refreshing = refresh();
    co_await std::move(refreshing);
  } catch (const ChannelFailure& e) {
    // This handler must stand before the std::exception one, which would also match and replace
    // the runner's message with the general text.
    m_error = e.message;
  } catch (const std::exception& e) {
    qCDebug(lcUpdates).noquote() << "[Host Page] action failed:" << e.what();
    m_error = kSetupFailed;
  }
  m_busy = false;
  emit changed();
}

void MacHostState::command(const QString& word) {
  const QByteArray latin = word.toLatin1();
  const char* known = nullptr;
  // Swaps the caller's text for the matching literal, whose pointer stays valid while the
  // coroutine waits; an unlisted word does nothing.
  for (const char* w : {"host-pause", "host-resume", "host-disconnect"})
    if (latin == w) known = w;
  if (!known) return;
  m_scope.start([this, known] { return action([this, known] { return runCommand(known); }); }, "Host Page",
                "command");
}

void MacHostState::permission(const QString& method) {
  m_scope.start([this, method] { return action([this, method] { return channelCall(method); }); },
                "Host Page", "permission");
}

void MacHostState::checkForUpdates() {
  m_updates->check();
}

void MacHostState::setUp() {
  // An empty function would throw when action calls it and show kSetupFailed, so without a phone
  // setup nothing starts.
  if (!m_options.showPhoneSetup) return;
  m_scope.start([this] { return action(m_options.showPhoneSetup); }, "Host Page", "setup");
}

}  // namespace app::updates
