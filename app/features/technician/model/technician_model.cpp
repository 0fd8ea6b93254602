/*
 * Signs the user in, keeps the computer list and the account data current, and clears them when
 * the session ends. Actions of the user go through run(), one at a time under m_busy, with
 * failures shown in m_errorLine. A successful sign-in ends in refreshCycle(), which reads the
 * inventory and the account; a 5 s timer repeats it in the background. Reads in flight are shared
 * through Flight objects. m_generation rises when a session is cleared, and reads compare it with
 * the number they started with, so late answers of an old session are dropped.
 */
#include "features/technician/model/technician_model.h"

#include "session/glimmerstead_manage_users_window.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QUrlQuery>
#include <exception>
#include <vector>

#include "core/bridge/velmoran_impl.h"
#include "core/consts.h"
#include "core/scoped_task.h"
#include "core/window_context.h"
#include "features/technician/log.h"
#include "session/glimmerstead_credentials.h"
#include "session/glimmerstead_records.h"

namespace app::technician {

using models::GlimmersteadBody;
using models::GlimmersteadError;
using models::scoped;

namespace {

const QString kLastUsername = QStringLiteral("glimmerstead-last-username");
const QString kPeerName = QStringLiteral("glimmerstead-name");
const QString kNotCompleted = QStringLiteral("The request could not be completed. Please try again.");
// In milliseconds, compared with m_presence.elapsed() in refreshCycle().
constexpr qint64 kMetadataEvery = 30000;

std::string utf8(const QString& text) {
  return text.toStdString();
}

// Bodies are built outside the coroutines: GCC 12 cannot build these
// initialiser lists inside one.
GlimmersteadBody loginBody(const QString& email, const QString& password, const QString& code) {
  return {{"email", utf8(email)}, {"password", utf8(password)}, {"code", utf8(code)}, {"remembered", true}};
}

GlimmersteadBody startBody(int port) {
  return {{"port", port}, {"remembered", true}};
}

GlimmersteadBody emailStartBody(const QString& email, int port) {
  return {{"email", utf8(email)}, {"flow", std::string("app")}, {"port", port}, {"remembered", true}};
}

GlimmersteadBody completeBody(const QJsonObject& start, const QString& code) {
  return {{"pollToken", utf8(start.value(QLatin1String("pollToken")).toString())},
          {"callbackToken", utf8(code)},
          {"confirm", true}};
}

}  // namespace

// Writes a name only where the stored one differs, so a refresh with unchanged names costs reads
// alone. Computers without a peer text are skipped. The first std::exception ends the loop and is
// logged, so the inventory read that called this still succeeds.
void nameComputersInCore(WindowContext& ctx, const QJsonArray& computers) {
  try {
    auto& bind = ctx.bind();
    for (const QJsonValue& v : computers) {
      const QJsonObject computer = v.toObject();
      const std::optional<QString> peer = models::peerTextOf(computer);
      if (!peer) continue;
      const QString name = models::computerDisplayName(computer);
      if (bind.mainGetPeerOptionSync(*peer, kPeerName) != name)
        bind.mainSetPeerOptionSync(*peer, kPeerName, name);
    }
  } catch (const std::exception& e) {
    qCDebug(lcTechnician).noquote() << "[Technician] computer names could not be kept:" << e.what();
  }
}

// One read in flight that later callers join: they resume when it ends.
struct TechnicianModel::Flight {
  bool done = false;
  std::exception_ptr error;
  std::vector<std::shared_ptr<models::ScopedWaiter>> waiters;

  void finish(std::exception_ptr e) {
    // done and error are set before anyone is resumed, since a joiner reads the error as soon as
    // it wakes. The waiters are moved out first, so code run by resume() cannot disturb the loop.
    done = true;
    error = std::move(e);
    for (auto& w : std::exchange(waiters, {})) w->resume();
  }
};

namespace {

// The flight is held by value because the model may drop its own pointer during the wait, as
// clearSession() does. A finished flight is not waited for, and its error is rethrown to each
// joiner.
QCoro::Task<void> join(std::shared_ptr<TechnicianModel::Flight> flight) {
  if (!flight->done) {
    auto waiter = std::make_shared<models::ScopedWaiter>();
    flight->waiters.push_back(waiter);
    co_await models::detail::AwaitSlot{*waiter, false};
  }
  if (flight->error) std::rethrow_exception(flight->error);
}

}  // namespace

TechnicianModel::TechnicianModel(WindowContext& ctx, TechnicianOptions options)
    : m_ctx(ctx),
      m_options(std::move(options)),
      m_presence(ctx.clock()),
      m_localHost(ctx.clock(), m_options.hostRoot),
      m_scope(ctx.clock()) {
  if (!m_options.openUrl) m_options.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  models::GlimmersteadApi::Options o;
  o.origin = m_options.origin.isEmpty() ? kAccountOrigin : m_options.origin;
  // The resolved origin is written back because browserSignIn() and forgotPassword() read it from
  // m_options.
  m_options.origin = o.origin;
  o.extraCaFile = m_options.extraCaFile;
  if (m_options.downloadIdleLimit) o.downloadIdleLimit = *m_options.downloadIdleLimit;
  o.credentials = m_options.credentials ? m_options.credentials
                                        : std::make_shared<models::GlimmersteadSystemCredentials>(ctx.host());
  m_api = models::GlimmersteadApi::create(std::move(o));
  m_ctx.setGlimmersteadCurrentApi(m_api);
  // Manage Users stays off until readMetadata() has an account that may use it.
  models::GlimmersteadManageUsersWindow::of(m_ctx).configure(m_api, false);
  try {
    m_email = m_ctx.bind().mainGetLocalOption(kLastUsername);
  } catch (const std::exception& e) {
    qCDebug(lcTechnician).noquote() << "[Technician] the last username could not be read:" << e.what();
  }
}

TechnicianModel::~TechnicianModel() {
  // Pending work ends first, while everything it may touch on the way out is here.
  m_scope.cancel();
  closeCallback();
  // Cleared just when it is still this model's API, so one that was set in the meantime stays.
  if (m_ctx.glimmersteadCurrentApi() == m_api) m_ctx.setGlimmersteadCurrentApi({});
  models::GlimmersteadManageUsersWindow::of(m_ctx).configure(nullptr, false);
  m_api->close();
}

void TechnicianModel::start() {
  // The options are read outside run(): a failure there shows no error line, and the restore
  // started next can hold m_busy.
  m_scope.start([this] { return readOptions(); }, "Technician", "reading the sign-in options");
  runInScope([this] { return restoreAtStart(); }, "resuming the saved sign-in");
  m_scope.repeat(std::chrono::seconds(5), [this] {
    // Without a session the tick still acts while a keychain retry is pending, so that
    // backgroundRefresh() can try restore() again.
    if (m_api->hasSession() || m_api->keychainRetryPending()) refreshInBackground();
  });
  m_scope.repeat(std::chrono::seconds(1), [this] { statusTick(); });
}

QCoro::Task<void> TechnicianModel::readOptions() {
  try {
    const QJsonObject options = co_await scoped(m_api->request(QStringLiteral("/api/sign-in/options")));
    m_browserOffered = models::isTrueFlag(options, "kestrane");
    m_emailOffered = models::isTrueFlag(options, "emailSignIn");
    emit changed();
  } catch (const GlimmersteadError&) {
    // Neither choice is offered then.
  }
}

QCoro::Task<void> TechnicianModel::restoreAtStart() {
  // Awaited apart from the test: GCC 12 ends a temporary awaited in a condition too early.
  const bool resumed = co_await scoped(m_api->restore());
  if (resumed) co_await refreshCycle(false);
}

// ---- foreground operations ------------------------------------------------------

void TechnicianModel::runInScope(std::function<QCoro::Task<void>()> op, const char* what) {
  m_scope.start([this, op = std::move(op)] { return run(op); }, "Technician", what);
}

// op is taken by value: the copy in this coroutine's frame keeps the closure alive, and the lambda
// coroutines passed in read their captures from it until they end. A call made while another runs
// is dropped without a message.
QCoro::Task<void> TechnicianModel::run(std::function<QCoro::Task<void>()> op) {
  if (m_busy) co_return;
  m_busy = true;
  m_errorLine.reset();
  emit changed();
  try {
    co_await op();
  } catch (const models::CallCancelled&) {
    // A cancelled call passes straight on and writes no state, since the destructor cancels the
    // scope while the model is on its way out.
    throw;
  } catch (const GlimmersteadError& e) {
    if (e.signedOut) clearSession();
    m_errorLine = e.message;
  } catch (...) {
    m_errorLine = kNotCompleted;
  }
  m_busy = false;
  emit changed();
}

// Throws, so the caller's next statements do not run; run() turns the message into m_errorLine.
void TechnicianModel::fail(const QString& message) {
  throw GlimmersteadError(message);
}

void TechnicianModel::signIn() {
  runInScope([this] { return passwordSignIn(); }, "signing in");
}

// Signing in may take two passes. The first sends the email and password with an empty code, and
// an mfa answer sets m_twoStepPending; the second sends the kept password with the six-digit code.
QCoro::Task<void> TechnicianModel::passwordSignIn() {
  static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
  const QString email = m_email.trimmed();
  if (m_twoStepPending) {
    if (!sixDigits.match(m_code.trimmed()).hasMatch())
      fail(QStringLiteral("Enter the six-digit code from your authenticator."));
  } else if (email.isEmpty() || m_password.isEmpty()) {
    fail(QStringLiteral("Enter your email and password."));
  }
  const QString code = m_twoStepPending ? m_code.trimmed() : QString();
  // The code is cleared before the request, so a refused one has to be typed anew, while the
  // password stays until the login succeeds.
  m_code.clear();
  emit fieldsChanged();
  const GlimmersteadBody body = loginBody(email, m_password, code);
  try {
    co_await scoped(m_api->request(QStringLiteral("/api/login"), body));
  } catch (const GlimmersteadError& e) {
    if (!e.mfa) throw;
    m_twoStepPending = true;
    m_showPassword = false;
    emit changed();
    // Being asked for a code is no failure: returning here leaves the error line empty and
    // m_password in place for the second pass.
    co_return;
  }
  m_twoStepPending = false;
  m_password.clear();
  emit fieldsChanged();
  co_await refreshCycle(false);
}

void TechnicianModel::cancelPasswordSignIn() {
  if (m_busy) return;
  m_twoStepPending = false;
  m_password.clear();
  m_code.clear();
  m_showPassword = false;
  m_errorLine.reset();
  emit fieldsChanged();
  emit changed();
}

void TechnicianModel::kestraneSignIn() {
  runInScope([this] { return browserSignIn(); }, "signing in with the browser");
}

QCoro::Task<void> TechnicianModel::browserSignIn() {
  // The callback is bound first because the start request tells the server its port.
  m_callback = GlimmersteadSignInCallback::bind(m_ctx.clock());
  emit changed();
  try {
    const GlimmersteadBody body = startBody(m_callback->port());
    const QJsonObject start = co_await scoped(m_api->request(QStringLiteral("/api/sign-in/start"), body));
    const QString state = start.value(QLatin1String("state")).toString();
    const QUrl url(start.value(QLatin1String("browserUrl")).toString(), QUrl::StrictMode);
    // Rebuilt from its parts to be compared with the configured origin. A URL with port 8443 gets
    // ":8443" at the end; one without a port has port() -1 and gets nothing.
    const QString origin = url.scheme() + QStringLiteral("://") + url.host() +
                           (url.port() < 0 ? QString() : QStringLiteral(":%1").arg(url.port()));
    // The URL must lie at the configured origin without user info, have the expected path and
    // carry the state of the same answer. The test for an empty state is needed because a state
    // missing on both sides would compare equal.
    if (!url.isValid() || !url.userInfo().isEmpty() || origin != m_options.origin ||
        url.path() != QLatin1String("/auth/kestrane/start") ||
        QUrlQuery(url).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != state ||
        state.isEmpty())
      fail(QStringLiteral("The sign-in address could not be verified."));
    // Set before the browser opens, so the callback knows the state before an answer can arrive.
    m_callback->expectState(state);
    if (!m_options.openUrl(url)) fail(QStringLiteral("Your browser could not be opened."));
    co_await completeSignIn(start, QStringLiteral("/api/sign-in/complete"),
                            QStringLiteral("Sign-in timed out. Please try again."));
  } catch (...) {
    // Covers the ways out before completeSignIn() has closed the callback, a timeout among them.
    // If it is closed already, this does nothing.
    closeCallback();
    throw;
  }
}

void TechnicianModel::emailSignIn() {
  runInScope([this] { return linkSignIn(); }, "signing in by e-mail");
}

QCoro::Task<void> TechnicianModel::linkSignIn() {
  const QString email = m_email.trimmed();
  if (email.isEmpty()) fail(QStringLiteral("Enter your email address."));
  m_callback = GlimmersteadSignInCallback::bind(m_ctx.clock(), true);
  emit changed();
  try {
    const GlimmersteadBody body = emailStartBody(email, m_callback->port());
    const QJsonObject start =
        co_await scoped(m_api->request(QStringLiteral("/api/email-sign-in/start"), body));
    m_callback->expectState(start.value(QLatin1String("state")).toString());
    // Shown once the start request has succeeded. The handler below removes it on failure, and the
    // last line does so after a finished sign-in or one that was given up.
    m_notice = QStringLiteral(
        "Check your email. Open the link on this computer. Enter an authenticator code if required. The link "
        "expires in 10 minutes.");
    emit changed();
    co_await completeSignIn(start, QStringLiteral("/api/email-sign-in/complete"),
                            QStringLiteral("The email link expired. Request a new sign-in link."));
  } catch (...) {
    closeCallback();
    m_notice.reset();
    throw;
  }
  m_notice.reset();
}

// Waits for the browser's or the link's answer, then finishes the sign-in it started.
QCoro::Task<void> TechnicianModel::completeSignIn(QJsonObject start, QString path, QString timedOut) {
  std::optional<QString> result;
  try {
    result = co_await scoped(m_callback->result());
  } catch (const SignInTimeout&) {
    // This throws past the closeCallback() below; the handler in browserSignIn() or linkSignIn()
    // closes the callback instead.
    fail(timedOut);
  }
  closeCallback();
  // No result and no timeout ends the flow quietly: nothing is sent and no error is shown.
  // Otherwise the result goes out as callbackToken beside the pollToken of the start answer.
  if (!result) co_return;
  const GlimmersteadBody complete = completeBody(start, *result);
  co_await scoped(m_api->request(path, complete));
  co_await refreshCycle(false);
}

void TechnicianModel::closeCallback() {
  if (!m_callback) return;
  // Closing wakes the waiting flow, which may close it again on the way: the
  // callback goes only once that is over.
  GlimmersteadSignInCallback* callback = m_callback.release();
  // m_callback is already null here, so a nested closeCallback() returns at its first test and
  // deleteLater() is called once.
  callback->close();
  callback->deleteLater();
}

// Closes without releasing: the woken flow releases the callback itself, and m_busy holds until
// that flow has ended.
void TechnicianModel::cancelSignIn() {
  if (m_callback) m_callback->close();
}

// The typed password and code are dropped with the change of mode, while the email stays for both.
void TechnicianModel::toggleEmailMode() {
  if (m_busy || !m_emailOffered) return;
  m_emailMode = !m_emailMode;
  m_password.clear();
  m_code.clear();
  m_showPassword = false;
  m_errorLine.reset();
  emit fieldsChanged();
  emit changed();
}

void TechnicianModel::toggleShowPassword() {
  m_showPassword = !m_showPassword;
  emit changed();
}

void TechnicianModel::forgotPassword() {
  runInScope(
      [this]() -> QCoro::Task<void> {
        if (!m_options.openUrl(QUrl(m_options.origin + QStringLiteral("/forgot-password.html"))))
          fail(QStringLiteral("Could not open password recovery. Visit %1 and choose Forgot Password.")
                   .arg(kServiceHost));
        // Without a co_return or co_await the lambda would be a plain function with no task to
        // return.
        co_return;
      },
      "opening password recovery");
}

void TechnicianModel::clearRememberedUsername() {
  runInScope(
      [this]() -> QCoro::Task<void> {
        // The stored option is changed first: if that throws, the field keeps its text.
        co_await m_ctx.bind().mainSetLocalOption(kLastUsername, QString());
        m_email.clear();
        emit fieldsChanged();
      },
      "clearing the remembered username");
}

bool TechnicianModel::mayManageUsers() const {
  return m_account && models::canManageUsers(*m_account);
}

void TechnicianModel::openManageUsers(bool dark) {
  runInScope(
      [this, dark]() -> QCoro::Task<void> {
        auto opening = models::GlimmersteadManageUsersWindow::of(m_ctx).open(dark);
        co_await std::move(opening);
      },
      "opening Manage Users");
}

void TechnicianModel::signOut() {
  runInScope(
      [this]() -> QCoro::Task<void> {
        // Switched off before the server is asked, so Manage Users is already off while the logout
        // is under way.
        models::GlimmersteadManageUsersWindow::of(m_ctx).configure(m_api, false);
        try {
          const GlimmersteadBody empty = GlimmersteadBody::object();
          co_await scoped(m_api->request(QStringLiteral("/api/logout"), empty));
        } catch (const models::CallCancelled&) {
          throw;
        } catch (...) {
          // The model's state is cleared even when the logout request fails; the error then
          // travels on to run(), which shows it.
          clearSession();
          throw;
        }
        clearSession();
      },
      "signing out");
}

void TechnicianModel::refresh() {
  runInScope([this] { return refreshCycle(false); }, "refreshing");
}

// ---- the refresh cycle ------------------------------------------------------------

QCoro::Task<void> TechnicianModel::refreshCycle(bool background) {
  // Taken before the first await, so a failure reported later is matched against the session in
  // which the cycle began.
  const int g = m_generation;
  // The task starts running here and is awaited further down, so the inventory and metadata reads
  // overlap.
  auto inventory = refreshInventory(!background);
  // Limits how often the background reads the account. With the last read at 100000 ms, a tick at
  // 125000 takes the inventory alone (25000 < 30000) and one at 130000 takes both. With no last
  // time, as after clearSession(), both are read.
  if (background && m_lastMetadataTime && m_presence.elapsed() - *m_lastMetadataTime < kMetadataEvery) {
    co_await std::move(inventory);
    co_return;
  }
  if (background) {
    // The background metadata read gets a task of its own, so its failure is reported separately
    // and does not keep the inventory from being awaited.
    m_scope.start(
        [this, g]() -> QCoro::Task<void> {
          try {
            co_await refreshMetadata();
          } catch (const models::CallCancelled&) {
            throw;
          } catch (...) {
            refreshFailed(std::current_exception(), g);
          }
        },
        "Technician", "reading the account");
  } else {
    co_await refreshMetadata();
  }
  co_await std::move(inventory);
}

// A background caller joins a read in flight and takes its outcome as its own. A foreground caller
// waits for that read, ignores its failure and then reads again, so its list was requested after
// the call.
QCoro::Task<void> TechnicianModel::refreshInventory(bool foreground) {
  if (auto pending = m_inventoryFlight; pending && !pending->done) {
    try {
      co_await join(pending);
    } catch (const models::CallCancelled&) {
      throw;
    } catch (...) {
      if (!foreground) throw;
    }
    if (!foreground) co_return;
  }
  auto flight = std::make_shared<Flight>();
  m_inventoryFlight = flight;
  std::exception_ptr failure;
  try {
    co_await readInventory(m_generation, foreground);
  } catch (...) {
    // The error is held back until the flight is finished: each way out, a cancelled one included,
    // has to wake the joiners, which would otherwise go on waiting.
    failure = std::current_exception();
  }
  flight->finish(failure);
  // clearSession() or a later read may have changed the pointer by now, so it is reset just when
  // it still holds this read's flight.
  if (m_inventoryFlight == flight) m_inventoryFlight.reset();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> TechnicianModel::readInventory(int g, bool foreground) {
  const qint64 t0 = m_presence.elapsed();
  try {
    const QJsonObject answer = co_await scoped(m_api->request(QStringLiteral("/api/devices")));
    // If the session ended during the request, the answer is dropped before it touches the
    // presence or the list.
    if (g != m_generation || !m_api->hasSession()) co_return;
    QJsonArray devices = models::inventoryDevices(answer);
    // The presence takes in the answer before the list is announced, since the online count and
    // the snapshot below are computed from it.
    m_presence.received(answer);
    m_computers = std::move(devices);
    inventoryChanged();
    if (foreground) ++m_listGeneration;
    nameComputersInCore(m_ctx, m_computers);
    const qint64 d = m_presence.elapsed() - t0;
    // Logs the first success after a failure and also a slow success: 5200 ms is logged without an
    // earlier failure, 4900 ms is not.
    if (m_inventoryDelayed || d >= 5000) {
      int online = 0;
      for (const QJsonValue& c : m_computers) online += m_presence.online(c.toObject());
      qCDebug(lcTechnician).noquote()
          << QStringLiteral("GS_INVENTORY event=recovered duration_ms=%1 online=%2 total=%3")
                 .arg(d)
                 .arg(online)
                 .arg(m_computers.size());
    }
    m_inventoryDelayed = false;
    m_backoffDeadline = 0;
    // Replaces what an earlier failed refresh left in the error line.
    m_errorLine = m_api->notice();
    // Stored along with the list, so the next statusTick() compares with what this changed()
    // shows.
    m_statusSnapshot = models::statusSnapshot(m_computers, m_presence);
    emit changed();
  } catch (const models::CallCancelled&) {
    throw;
  } catch (...) {
    if (g == m_generation) {
      int status = 0;
      std::optional<int> retryAfter;
      try {
        // Rethrown inside a nested try just to read the status and retryAfter; other exception
        // types leave the status at 0. The throw that ends the outer handler still passes on the
        // original exception.
        throw;
      } catch (const GlimmersteadError& e) {
        status = e.status;
        retryAfter = e.retryAfter;
      } catch (...) {
      }
      // The flag is set after the first failure, so a row of failures logs one line until a read
      // succeeds.
      if (!m_inventoryDelayed)
        qCDebug(lcTechnician).noquote()
            << QStringLiteral("GS_INVENTORY event=delayed duration_ms=%1 http_status=%2")
                   .arg(m_presence.elapsed() - t0)
                   .arg(status);
      m_inventoryDelayed = true;
      // Holds off refreshInBackground(): at 100000 ms a retryAfter of 20 gives 120000, and without
      // one the deadline is 160000. A refresh() by the user is not held.
      if (status == 429) m_backoffDeadline = m_presence.elapsed() + qint64(retryAfter.value_or(60)) * 1000;
    }
    throw;
  }
}

// Unlike with the inventory, a foreground caller also settles for the read in flight and starts no
// second one.
QCoro::Task<void> TechnicianModel::refreshMetadata() {
  if (auto pending = m_metadataFlight; pending && !pending->done) {
    co_await join(pending);
    co_return;
  }
  auto flight = std::make_shared<Flight>();
  m_metadataFlight = flight;
  // Noted at the start and not on success, so after a failed read the background waits the full
  // interval too.
  m_lastMetadataTime = m_presence.elapsed();
  std::exception_ptr failure;
  try {
    co_await readMetadata(m_generation);
  } catch (...) {
    failure = std::current_exception();
  }
  flight->finish(failure);
  if (m_metadataFlight == flight) m_metadataFlight.reset();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> TechnicianModel::readMetadata(int g) {
  // Both requests are made before the first await, and nothing is written until both answers are
  // here. If one fails, the account and groups stay as they were.
  auto meRead = scoped(m_api->request(QStringLiteral("/api/me")));
  auto groupsRead = scoped(m_api->request(QStringLiteral("/api/groups")));
  const QJsonObject me = co_await std::move(meRead);
  const QJsonObject groupsAnswer = co_await std::move(groupsRead);
  if (g != m_generation || !m_api->hasSession()) co_return;
  QJsonArray groups = models::groupList(groupsAnswer);
  // Has to be read before m_account is set; it tells the first account read of a session from
  // later ones.
  const bool hadAccount = m_account.has_value();
  m_account = me;
  models::GlimmersteadManageUsersWindow::of(m_ctx).configure(m_api, models::canManageUsers(me));
  m_groups = std::move(groups);
  QSet<QString> ids;
  for (const QJsonValue& group : m_groups) ids.insert(group[QLatin1String("id")].toString());
  // With one group or none, nothing stays hidden. Otherwise the ids of groups that are gone are
  // dropped: a and c hidden, with groups a and b, leaves a.
  if (m_groups.size() <= 1)
    m_hiddenGroupIds.clear();
  else
    m_hiddenGroupIds.intersect(ids);
  if (!hadAccount)
    m_scope.start([this] { return readLocalIdentity(); }, "Technician", "reading this computer's Host");
  emit changed();
  // The first read of a session alone fills the email field, so later background reads do not
  // overwrite it. The stored copy is what the constructor loads at the next start.
  if (const std::optional<QString> email = models::recordText(me, "email"); !hadAccount && email) {
    m_email = *email;
    emit fieldsChanged();
    co_await m_ctx.bind().mainSetLocalOption(kLastUsername, *email);
  }
}

void TechnicianModel::refreshInBackground() {
  // While busy without a session, a sign-in or restore may be under way, and a second restore()
  // would cross it. With a session, a foreground operation does not hold the tick back, but a
  // background refresh in flight or the 429 deadline does.
  if ((m_busy && !m_api->hasSession()) || m_backgroundInFlight || m_presence.elapsed() < m_backoffDeadline)
    return;
  m_backgroundInFlight = true;
  const int g = m_generation;
  m_scope.start([this, g] { return backgroundRefresh(g); }, "Technician", "refreshing in the background");
}

QCoro::Task<void> TechnicianModel::backgroundRefresh(int g) {
  try {
    bool resumed = true;
    if (!m_api->hasSession()) resumed = co_await scoped(m_api->restore());
    if (resumed) co_await refreshCycle(true);
  } catch (const models::CallCancelled&) {
    throw;
  } catch (...) {
    refreshFailed(std::current_exception(), g);
  }
  // clearSession() has already reset the mark, which may now belong to a run of the next session,
  // so an outdated run leaves it alone.
  if (g == m_generation) m_backgroundInFlight = false;
}

// Errors from an ended session are ignored, so they cannot clear the next session or overwrite its
// error line.
void TechnicianModel::refreshFailed(std::exception_ptr error, int g) {
  if (g != m_generation) return;
  try {
    std::rethrow_exception(error);
  } catch (const GlimmersteadError& e) {
    if (e.signedOut) clearSession();
    m_errorLine = e.message;
  } catch (...) {
    m_errorLine = QStringLiteral("The computer list could not be refreshed. It will retry automatically.");
  }
  emit changed();
}

// A status can expire with time alone, without a new answer, so the snapshot is computed anew on
// each tick. changed() is emitted just when it differs from the stored one.
void TechnicianModel::statusTick() {
  const QString snapshot = models::statusSnapshot(m_computers, m_presence);
  if (snapshot == m_statusSnapshot) return;
  int online = 0, checking = 0;
  for (const QJsonValue& v : m_computers) {
    const models::GlimmersteadStatus s = m_presence.status(v.toObject());
    online += s == models::GlimmersteadStatus::online;
    checking += s == models::GlimmersteadStatus::checking;
  }
  qCDebug(lcTechnician).noquote()
      << QStringLiteral("GS_INVENTORY event=status_expiry online=%1 checking=%2 total=%3 age_ms=%4")
             .arg(online)
             .arg(checking)
             .arg(m_computers.size())
             .arg(m_presence.ageMilliseconds());
  m_statusSnapshot = snapshot;
  emit changed();
}

void TechnicianModel::clearSession() {
  // Raised before the fields are cleared, so a read still in flight finds its number outdated and
  // does not fill them again.
  ++m_generation;
  models::GlimmersteadManageUsersWindow::of(m_ctx).configure(m_api, false);
  // The next session starts its own reads instead of joining these. The running reads hold their
  // flights themselves and still wake their joiners.
  m_inventoryFlight.reset();
  m_metadataFlight.reset();
  m_backgroundInFlight = false;
  m_lastMetadataTime.reset();
  m_presence.forget();
  m_statusSnapshot.clear();
  m_inventoryDelayed = false;
  m_backoffDeadline = 0;
  m_twoStepPending = false;
  m_account.reset();
  m_showPassword = false;
  m_notice.reset();
  m_computers = {};
  inventoryChanged();
  m_groups = {};
  m_hiddenGroupIds.clear();
  m_search.clear();
  m_onlineOnly = false;
  // The password and code go with the session. m_email and m_errorLine are left as they are, so
  // the address stays for the next sign-in and the callers can set their message afterwards.
  m_password.clear();
  m_code.clear();
  emit fieldsChanged();
  emit changed();
}

}  // namespace app::technician
