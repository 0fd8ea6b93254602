/*
 * Brings a broken session back through a chain of questions, timers and callbacks. A break
 * accepted by `disconnected` starts with an inspect question; an answer marked quickSupport
 * repeats that question, while a regular host goes on to rounds of status question, resume and
 * waiting for a frame. `frameReceived` or `stop` ends the chain. Steps carry the generation they
 * began with, so raising `m_generation` makes late answers and timers drop out. One timer holds
 * the next step, and `m_checkInFlight` keeps status rounds from overlapping. The free functions
 * classify breaks, check launch URLs and judge update records.
 */
#include "session/recovery.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <array>

#include "core/call_scope.h"
#include "core/consts.h"

namespace app::models {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Indexed by `m_attempt`; attempts past the end stay at the last entry, so the waits run 2, 4, 8,
// 15, 30, 30 seconds and so on.
constexpr std::array<seconds, 5> kBackOff{seconds(2), seconds(4), seconds(8), seconds(15), seconds(30)};
constexpr seconds kInspectLimit(20);
constexpr seconds kStatusLimit(45);
// Running into this limit does not mean the resume failed, only that its result is no longer
// waited for.
constexpr seconds kResumeLimit(5);
// After a resume reports "started", a frame has this long to arrive before the status is asked
// again.
constexpr seconds kStartedWatchdog(45);

const QString kInspect = QStringLiteral("glimmerstead-recovery-inspect");
const QString kStatus = QStringLiteral("glimmerstead-recovery-status");
const QString kSessionEnded = QStringLiteral("The session has ended.");

// Strict on the type: a missing key, the number 1 and the text "true" all count as false.
bool isTrue(const QVariantMap& m, const char* key) {
  const QVariant v = m.value(QLatin1String(key));
  return v.typeId() == QMetaType::Bool && v.toBool();
}

bool isText(const QVariant& v) {
  return v.typeId() == QMetaType::QString;
}

// The fallback replaces a missing or non-text value only; an empty text is returned as it is.
QString textOr(const QVariantMap& m, const char* key, const QString& fallback) {
  const QVariant v = m.value(QLatin1String(key));
  return isText(v) ? v.toString() : fallback;
}

// Whole-number types only: a double such as 5.0 or a text "5" gives no value, and the caller falls
// back to its own wait.
std::optional<qint64> intOf(const QVariantMap& m, const char* key) {
  const QVariant v = m.value(QLatin1String(key));
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return v.toLongLong();
    default:
      return std::nullopt;
  }
}

// One pending race of a call against its time limit: whichever comes first counts.
struct Race {
  // Set by the side that finishes first; the other side sees it and leaves without calling `done`.
  bool settled = false;
  Timer limit;
};

// Waits for the call and reports its value, or an empty optional when it threw. A cancelled call
// is passed on as an exception instead, so `done` is not called from here.
template <typename T>
QCoro::Task<void> settleWhenDone(QCoro::Task<T> task, std::shared_ptr<Race> race,
                                 std::function<void(std::optional<T>)> done) {
  std::optional<T> value;
  try {
    value = co_await std::move(task);
  } catch (const CallCancelled&) {
    throw;
  } catch (...) {
    // A failed call counts as no answer.
  }
  // The limit has already reported, so a late value is dropped: with a limit of 5 seconds, an
  // answer after 6 changes nothing.
  if (race->settled) co_return;
  race->settled = true;
  // Cancelled before `done` runs, because `done` may itself start the next call and its limit.
  race->limit.cancel();
  done(std::move(value));
}

template <typename T>
void withLimit(Clock& clock, milliseconds limit, QCoro::Task<T> task,
               std::function<void(std::optional<T>)> done) {
  auto race = std::make_shared<Race>();
  // The timer callback holds the race weakly; a shared pointer there would let the race, which
  // owns the timer, be kept alive by its own timer.
  std::weak_ptr<Race> weak = race;
  // Armed before the task is awaited: a task that is ready at once settles inside `settleWhenDone`
  // and must find the timer there to cancel. The callback takes a copy of `done`, since the
  // original is moved away below.
  race->limit = clock.oneShot(limit, [weak, done] {
    auto r = weak.lock();
    if (!r || r->settled) return;
    r->settled = true;
    done(std::nullopt);
  });
  settleWhenDone<T>(std::move(task), race, std::move(done));
}

// Matches the whole text only because the callers build their expressions with `anchoredPattern`;
// a plain pattern would also accept a part of it.
bool whole(const QRegularExpression& re, const QString& text) {
  return re.match(text).hasMatch();
}

// The prefix is escaped so that its characters are matched literally, then exactly 43 characters
// of the set must follow.
QString token(const QString& prefix) {
  return QRegularExpression::escape(prefix) + QStringLiteral("[A-Za-z0-9_-]{43}");
}

}  // namespace

// ---- classification, authority, update record ------------------------------------

bool glimmersteadRecoverable(const QJsonObject& event) {
  // Lower-cased so that the words below match in any spelling; a missing text reads as empty and
  // matches none of them.
  const QString text = event.value(QLatin1String("text")).toString().toLower();
  // These words outrank the title and type: a "Connection Error" whose text says "Permission
  // denied" is not recoverable.
  for (const char* word :
       {"manually", "authorization", "permission", "paused", "revoked", "denied", "password"})
    if (text.contains(QLatin1String(word))) return false;
  const QString type = event.value(QLatin1String("type")).toString();
  return event.value(QLatin1String("title")).toString() == QLatin1String("Connection Error") ||
         type == QLatin1String("restarting") || type == QLatin1String("restarting-show");
}

std::optional<RecoveryAuthority> glimmersteadRecoveryAuthority(const QString& peerText,
                                                               const QString& launchUrl) {
  // Taken apart by hand: a URL library would read the digits of the authority as an IPv4 address.
  static const QString scheme = QStringLiteral("glimmersteadtechnician://");
  if (!launchUrl.startsWith(scheme) || launchUrl.contains(QLatin1Char('#'))) return std::nullopt;
  const QString rest = launchUrl.mid(scheme.size());
  const qsizetype slash = rest.indexOf(QLatin1Char('/'));
  if (slash < 0) return std::nullopt;
  // Searched from the slash on. A question mark before the slash stays in the authority, where the
  // digit check refuses it.
  const qsizetype question = rest.indexOf(QLatin1Char('?'), slash);
  const QString authority = rest.left(slash);
  const QString path = rest.mid(slash, question < 0 ? -1 : question - slash);
  const QString query = question < 0 ? QString() : rest.mid(question + 1);

  static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6,16}")));
  if (!whole(digits, authority)) return std::nullopt;
  if (path != QStringLiteral("/r@%1:21216").arg(kServiceHost)) return std::nullopt;
  // Ties the URL to the peer that was open: the peer text up to its first question mark must equal
  // authority and path, character for character.
  if (authority + path != peerText.section(QLatin1Char('?'), 0, 0)) return std::nullopt;

  // A repeated name refuses the whole URL, since a map would otherwise keep just the last value.
  // Names are compared after decoding, so "key" and "%6Bey" count as the same. Other parameters
  // are tolerated but not returned.
  QMap<QString, QString> values;
  for (const QString& pair : query.split(QLatin1Char('&'))) {
    if (pair.isEmpty()) continue;
    const qsizetype eq = pair.indexOf(QLatin1Char('='));
    // Without an equals sign `eq` is -1 and `left` returns the whole pair, which becomes a name
    // with an empty value.
    const QString name = QUrl::fromPercentEncoding(pair.left(eq).toUtf8());
    const QString value = eq < 0 ? QString() : QUrl::fromPercentEncoding(pair.mid(eq + 1).toUtf8());
    if (values.contains(name)) return std::nullopt;
    values.insert(name, value);
  }
  // Up to 128 characters other than a tilde or white space, one tilde, then the route token. The
  // Unicode option widens `\s` beyond ASCII white space.
  static const QRegularExpression key(
      QRegularExpression::anchoredPattern(QStringLiteral("[^~\\s]{1,128}~") + token(kRouteTokenPrefix)),
      QRegularExpression::UseUnicodePropertiesOption);
  static const QRegularExpression password(QRegularExpression::anchoredPattern(token(kControlTokenPrefix)));
  const QString k = values.value(QStringLiteral("key"));
  const QString p = values.value(QStringLiteral("password"));
  if (!whole(key, k) || !whole(password, p)) return std::nullopt;
  return RecoveryAuthority{authority, k, p};
}

bool glimmersteadCurrentUpdateRecovery(const QVariant& record, const QVariant& installedVersion,
                                       qint64 nowMs) {
  if (record.typeId() != QMetaType::QVariantMap) return false;
  const QVariantMap r = record.toMap();
  const QVariant changed = r.value(QStringLiteral("changed"));
  bool numeric = false;
  switch (changed.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      numeric = true;
      break;
    default:
      break;
  }
  if (!numeric) return false;
  const double age = static_cast<double>(nowMs) - changed.toDouble();
  // With `nowMs` 10000000, a change at 8200001 has the age 1799999 and counts, while one at
  // 8200000 does not. A time in the future gives a negative age and is refused; the negated form
  // also refuses NaN.
  if (!(age >= 0 && age < 1800000)) return false;
  // When no installed version is known, the age alone decides.
  if (isText(installedVersion) && !installedVersion.toString().isEmpty()) {
    const QString installed = installedVersion.toString();
    const QVariant from = r.value(QStringLiteral("fromVersion"));
    const QVariant to = r.value(QStringLiteral("version"));
    return (isText(from) && from.toString() == installed) || (isText(to) && to.toString() == installed);
  }
  return true;
}

// ---- the state machine -------------------------------------------------------------

std::function<QCoro::Task<runner::Reply>(QString, QString)> GlimmersteadRecovery::mainWindowCall(
    runner::WindowPort* port) {
  // The port is captured as a raw pointer, so it must outlive the returned function. A null port
  // gives an error reply rather than an exception, which `ask` reports as no answer.
  return [port](QString method, QString argument) -> QCoro::Task<runner::Reply> {
    if (!port)
      co_return tl::unexpected(
          runner::ChannelError{runner::kMissingChannel, QStringLiteral("no window host"), {}});
    co_return co_await port->invokeMethod(0, method, argument);
  };
}

// The object has to live in a shared pointer: `after` and `ask` take `weak_from_this`, which would
// be empty otherwise, and their steps would silently not run.
std::shared_ptr<GlimmersteadRecovery> GlimmersteadRecovery::create(Clock& clock, QString peer,
                                                                   bool quickSupport, Callbacks callbacks) {
  return std::shared_ptr<GlimmersteadRecovery>(
      new GlimmersteadRecovery(clock, std::move(peer), quickSupport, std::move(callbacks)));
}

GlimmersteadRecovery::GlimmersteadRecovery(Clock& clock, QString peer, bool quickSupport, Callbacks callbacks)
    : m_clock(clock),
      m_peer(std::move(peer)),
      m_quickSupport(quickSupport),
      m_callbacks(std::move(callbacks)) {}

// Holds a single pending step: scheduling another one replaces it. The weak pointer lets a step
// that fires after the object is gone do nothing.
void GlimmersteadRecovery::after(milliseconds delay, std::function<void(GlimmersteadRecovery&)> step) {
  m_timer.cancel();
  std::weak_ptr<GlimmersteadRecovery> weak = weak_from_this();
  m_timer = m_clock.oneShot(delay, [weak, step = std::move(step)] {
    if (auto self = weak.lock()) step(*self);
  });
}

// Timeout, exception and error reply all reach `answered` as an empty optional. The generation is
// not checked here, so each `answered` has to do that itself.
void GlimmersteadRecovery::ask(const QString& method, milliseconds limit,
                               std::function<void(GlimmersteadRecovery&, std::optional<QVariant>)> answered) {
  std::weak_ptr<GlimmersteadRecovery> weak = weak_from_this();
  withLimit<runner::Reply>(m_clock, limit, m_callbacks.invokeMainWindow(method, m_peer),
                           [weak, answered = std::move(answered)](std::optional<runner::Reply> reply) {
                             auto self = weak.lock();
                             if (!self) return;
                             // The first test asks whether a reply came in time, the second
                             // whether that reply holds a value instead of an error.
                             if (reply && *reply)
                               answered(*self, **reply);
                             else
                               answered(*self, std::nullopt);
                           });
}

bool GlimmersteadRecovery::disconnected(const QJsonObject& event) {
  if (m_disposed) return false;
  const QString title = event.value(QLatin1String("title")).toString();
  const bool connectionError = title == QLatin1String("Connection Error");
  // A QuickSupport connection error is followed up even when its text contains a word that rules
  // out recovery, because the main window's answer decides there.
  if (!(m_quickSupport && connectionError) && !glimmersteadRecoverable(event)) {
    // Outside a recovery such a box is left to the caller. During one, a connection error that
    // cannot be recovered ends the recovery with its own text.
    if (!m_recovering || !connectionError) return false;
    const QString text = event.value(QLatin1String("text")).toString();
    stop(text.isEmpty() ? kSessionEnded : text);
    return true;
  }
  // Still claimed after the stop, but nothing is started again.
  if (m_stopped) return true;
  if (m_waitingForFrame) {
    // The resumed session broke again before its first frame.
    m_waitingForFrame = false;
    // Same generation, so the recovery goes on; the new timer replaces the watchdog that was
    // waiting for the frame.
    const int g = m_generation;
    after(seconds(2), [g](GlimmersteadRecovery& self) { self.check(g); });
  } else if (!m_recovering) {
    // Further breaks during a running recovery fall past this branch: they are claimed without
    // starting a second chain.
    m_recovering = true;
    m_callbacks.onReconnecting(QStringLiteral("Reconnecting…"));
    inspect(++m_generation);
  }
  return true;
}

void GlimmersteadRecovery::inspect(int g) {
  ask(kInspect, kInspectLimit, [g](GlimmersteadRecovery& self, std::optional<QVariant> answer) {
    // No answer is no verdict, so the question is repeated after 4 seconds for as long as the
    // recovery lasts.
    if (!answer) {
      if (self.current(g) && self.m_recovering)
        self.after(seconds(4), [g](GlimmersteadRecovery& s) { s.inspect(g); });
      return;
    }
    if (!self.current(g)) return;
    // An answer that is no map becomes an empty one and ends in the last branch, which stops.
    const QVariantMap a = answer->typeId() == QMetaType::QVariantMap ? answer->toMap() : QVariantMap();
    if (isTrue(a, "stop")) {
      self.stop(textOr(a, "message", kSessionEnded),
                isTrue(a, "quickSupport") && isTrue(a, "customerClosed"));
    } else if (isTrue(a, "quickSupport")) {
      // A QuickSupport frame may have ended the recovery without changing the generation; the
      // answer must not bring the message back.
      if (!self.m_recovering) return;
      self.m_callbacks.onReconnecting(
          textOr(a, "message", QStringLiteral("Checking the QuickSupport session…")));
      const std::optional<qint64> retry = intOf(a, "retryAfterSeconds");
      // Kept between 2 and 300 seconds: 1 becomes 2, 60 stays, 900 becomes 300; without a number
      // it is 10.
      const seconds wait = retry ? seconds(std::clamp<qint64>(*retry, 2, 300)) : seconds(10);
      self.after(wait, [g](GlimmersteadRecovery& s) { s.inspect(g); });
    } else if (isTrue(a, "regularHost")) {
      self.check(g);
    } else {
      self.stop(QStringLiteral("The session has ended. Return to the Viewer to connect again."));
    }
  });
}

void GlimmersteadRecovery::check(int g) {
  if (!current(g)) return;
  // The flag is not tied to a generation: a new recovery also waits here, in steps of 2 seconds,
  // until the earlier round has cleared it.
  if (m_checkInFlight) {
    after(seconds(2), [g](GlimmersteadRecovery& self) { self.check(g); });
    return;
  }
  m_checkInFlight = true;
  statusQuery(g);
}

// Runs with checkInFlight set; every way out clears it.
void GlimmersteadRecovery::statusQuery(int g) {
  if (!current(g)) {
    m_checkInFlight = false;
    return;
  }
  // Chosen before asking but used after the answer, as the wait until the next round. The first
  // round gets 2 seconds, the eighth min(7, 4) = 4 and so 30.
  const milliseconds delay = kBackOff[std::min<std::size_t>(m_attempt, kBackOff.size() - 1)];
  ++m_attempt;
  ask(kStatus, kStatusLimit, [g, delay](GlimmersteadRecovery& self, std::optional<QVariant> answer) {
    self.statusAnswered(g, delay, std::move(answer));
  });
}

void GlimmersteadRecovery::waitForNetwork(int g, milliseconds delay) {
  // Checked here because a missing answer arrives before `statusAnswered` has compared the
  // generation.
  if (!current(g)) return;
  m_callbacks.onReconnecting(QStringLiteral("Waiting for the network…"));
  after(delay, [g](GlimmersteadRecovery& self) { self.check(g); });
}

void GlimmersteadRecovery::statusAnswered(int g, milliseconds delay, std::optional<QVariant> answer) {
  if (!answer) {
    waitForNetwork(g, delay);
    m_checkInFlight = false;
    return;
  }
  if (!current(g)) {
    m_checkInFlight = false;
    return;
  }
  // Retried with the normal wait, leaving the message on screen as it is.
  if (answer->typeId() != QMetaType::QVariantMap) {
    after(delay, [g](GlimmersteadRecovery& self) { self.check(g); });
    m_checkInFlight = false;
    return;
  }
  const QVariantMap a = answer->toMap();
  const QString message = textOr(a, "message", QStringLiteral("Reconnecting…"));
  // Tested before the launch URL, so a stop wins when an answer carries both.
  if (isTrue(a, "stop")) {
    stop(message, isTrue(a, "quickSupport") && isTrue(a, "customerClosed"));
    m_checkInFlight = false;
    return;
  }
  const QVariant url = a.value(QStringLiteral("launchUrl"));
  if (isText(url)) {
    const bool remembered = m_waitingForFrame;
    // Set before the resume starts, since a regular session's first frame can come before the
    // status does and `frameReceived` ignores it without this flag.
    m_waitingForFrame = true;
    std::weak_ptr<GlimmersteadRecovery> weak = weak_from_this();
    withLimit<QString>(m_clock, kResumeLimit, m_callbacks.resume(url.toString()),
                       [weak, g, delay, remembered, a](std::optional<QString> status) {
                         if (auto self = weak.lock())
                           self->resumed(g, delay, remembered, a, std::move(status));
                       });
    // `m_checkInFlight` stays set on this path; `resumed` clears it.
    return;
  }
  waitAndCheck(g, delay, a, message);
  m_checkInFlight = false;
}

void GlimmersteadRecovery::resumed(int g, milliseconds delay, bool rememberedWaiting,
                                   const QVariantMap& answer, std::optional<QString> status) {
  // For a regular session this is also the way out when the frame came first, because that raised
  // the generation.
  if (!current(g)) {
    m_checkInFlight = false;
    return;
  }
  if (!status) {
    // The resume may still be under way: waitingForFrame stays set.
    waitForNetwork(g, delay);
  } else if (*status == QLatin1String("started")) {
    // The flag may be gone already: a frame ended the wait, or a new break armed its own check,
    // which the watchdog would replace.
    if (m_waitingForFrame) after(kStartedWatchdog, [g](GlimmersteadRecovery& self) { self.check(g); });
  } else {
    // Back to the state before this attempt, because an earlier resume that ran out of time may
    // still deliver its frame.
    m_waitingForFrame = rememberedWaiting;
    if (*status == QLatin1String("closed") || *status == QLatin1String("invalid"))
      stop(QStringLiteral("This connection cannot be resumed. Open it from the computer list."));
    else
      waitAndCheck(g, delay, answer, textOr(answer, "message", QStringLiteral("Reconnecting…")));
  }
  m_checkInFlight = false;
}

void GlimmersteadRecovery::waitAndCheck(int g, milliseconds delay, const QVariantMap& answer,
                                        const QString& message) {
  m_callbacks.onReconnecting(message);
  milliseconds wait = isTrue(answer, "updating") ? seconds(5) : delay;
  const std::optional<qint64> retry = intOf(answer, "retryAfterSeconds");
  // A requested wait can only lengthen the pause. With `updating` the base is 5 seconds: a request
  // of 3 leaves 5, 60 gives 60, and 900 is cut to 300.
  if (retry && seconds(*retry) > wait) wait = seconds(std::clamp<qint64>(*retry, 1, 300));
  after(wait, [g](GlimmersteadRecovery& self) { self.check(g); });
}

// Final: `m_stopped` is never cleared. The state is complete before the callback runs, and the
// raised generation outdates whatever is still under way.
void GlimmersteadRecovery::stop(const QString& message, bool customerClosed) {
  m_timer.cancel();
  ++m_generation;
  m_stopped = true;
  m_waitingForFrame = false;
  m_recovering = false;
  if (m_quickSupport && customerClosed)
    m_callbacks.onCustomerClosed();
  else
    m_callbacks.onStopped(message);
}

void GlimmersteadRecovery::frameReceived() {
  // A regular session needs a resume under way before a frame counts as recovery; for QuickSupport
  // a frame during the recovery is enough.
  if (m_disposed || m_stopped || !m_recovering || !(m_quickSupport || m_waitingForFrame)) return;
  m_timer.cancel();
  // QuickSupport keeps its generation, so an inspect answer still under way can yet report that
  // the session was stopped.
  if (!m_quickSupport) ++m_generation;
  m_waitingForFrame = false;
  m_recovering = false;
  // The next break starts again with the shortest wait.
  m_attempt = 0;
  m_callbacks.onRecovered();
}

// Ends without a callback; questions still under way find the generation changed and do nothing.
void GlimmersteadRecovery::dispose() {
  m_disposed = true;
  ++m_generation;
  m_timer.cancel();
}

}  // namespace app::models
