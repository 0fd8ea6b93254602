/*
 * Carries requests to the account server over one network manager and keeps the session cookie
 * that signs them. A request runs through send into exchange, which adds the cookie, posts the
 * body and turns each status into a JSON object or a GlimmersteadError; an accepted sign-in hands
 * its cookie to takeSessionCookie, and a 401 or a logout leads to forget. The cookie in memory and
 * the token in the credential store are kept in step by takeSessionCookie, forget and restore.
 * Backup downloads make their own streaming request with the same cookie and stop when it changes.
 * After close, further exchanges and downloads fail.
 */
#include "session/glimmerstead_api.h"

#include <qcoro/qcorosignal.h>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <exception>

#include "core/call_scope.h"
#include "core/consts.h"
#include "core/http_request.h"
#include "core/path_segment.h"
#include "session/launch_url.h"

namespace app::models {

namespace {

// The equals sign belongs to the constant, so constant plus token is a finished Cookie header
// value, and sessionTokenOf can search for the same text.
const QString kCookieName = QStringLiteral("__Host-qx_session=");
const QString kLogin = QStringLiteral("/api/login");
const QString kLogout = QStringLiteral("/api/logout");
const QString kQuickSupportRequest = QStringLiteral("/api/quick-support/request");
// Error bodies of this many bytes or more are not parsed for the special 401 and quick-support
// answers; they fall through to the general messages.
constexpr qsizetype kSmallBody = 4096;

const QString kUnreachable =
    QStringLiteral("Cannot reach Glimmerstead. Check your internet connection and try again.");
const QString kNotCompleted = QStringLiteral("The request could not be completed. Refresh and try again.");

GlimmersteadError unreachable() {
  return GlimmersteadError(kUnreachable);
}

// An empty body, broken JSON and a top-level array all give none, so callers need only one test.
std::optional<QJsonObject> objectOf(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

// Strict on type: a missing key, the number 1 and the text "true" all count as false.
bool isTrue(const QJsonObject& o, const char* key) {
  return o.value(QLatin1String(key)) == QJsonValue(true);
}

// Set-Cookie lines, as one text with the lines separated by commas.
QString setCookieOf(const utils::HttpResponse& response) {
  // Qt folds repeated Set-Cookie headers into one value with newlines between them, so each value
  // is split before the lines are joined the way sessionTokenOf expects.
  QStringList values;
  for (const auto& [name, value] : response.headers)
    if (name.compare("set-cookie", Qt::CaseInsensitive) == 0)
      values << QString::fromLatin1(value).split(QLatin1Char('\n'));
  return values.join(QStringLiteral(", "));
}

// Decides whether a 2xx answer must carry a session cookie. Login always does; the two completion
// paths do so only when the body said confirm: true and the answer is not pending. A body without
// confirm yields null here, which is not equal to true.
bool takesCookie(const QString& path, const std::optional<GlimmersteadBody>& body,
                 const QJsonObject& answer) {
  if (path == kLogin) return true;
  if (path != QLatin1String("/api/sign-in/complete") && path != QLatin1String("/api/email-sign-in/complete"))
    return false;
  return body && body->value("confirm", nlohmann::ordered_json()) == true && !isTrue(answer, "pending");
}

// An empty code counts as none, so a 401 then reads as a wrong password and not as a wrong code.
bool sentCode(const std::optional<GlimmersteadBody>& body) {
  if (!body) return false;
  auto it = body->find("code");
  return it != body->end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

}  // namespace

// The clamp keeps a caller from retrying at once or waiting very long: "0" and "-5" give 1, "30"
// gives 30, "3600" gives 60. An absent header fails the number parse and gives none.
std::optional<int> retryAfterSeconds(const QByteArray& header) {
  bool ok = false;
  const qlonglong seconds = QString::fromLatin1(header).trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return static_cast<int>(std::clamp<qlonglong>(seconds, 1, 60));
}

// The name must stand at the start or after a comma, so a cookie whose name merely ends the same
// way does not match. The closing semicolon is required, which means a token that is cut off or
// has no attributes after it is not taken. The capture holds the kind prefix and the token,
// without cookie name or semicolon.
std::optional<QString> sessionTokenOf(const QByteArray& setCookie) {
  static const QRegularExpression cookie(
      QStringLiteral("(?:^|,\\s*)") + QRegularExpression::escape(kCookieName) + QStringLiteral("(") +
      QRegularExpression::escape(kSessionTokenPrefix) + QStringLiteral("[A-Za-z0-9_-]+);"));
  const QRegularExpressionMatch match = cookie.match(QString::fromLatin1(setCookie));
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1);
}

// The parameters share their names with the members and have been moved from by the time m_what is
// built, hence this->. It also relies on m_what being declared after code and message, because
// members are initialised in declaration order.
GlimmersteadPlatformError::GlimmersteadPlatformError(QString code, QString message, QVariant details)
    : code(std::move(code)),
      message(std::move(message)),
      details(std::move(details)),
      m_what((this->code + QStringLiteral(": ") + this->message).toStdString()) {}

// The pattern is anchored at both ends, so surrounding text makes a token unfit. restore relies on
// this to choose between resuming and forgetting.
bool isStoredSessionToken(const QString& token) {
  static const QRegularExpression form(QRegularExpression::anchoredPattern(
      QRegularExpression::escape(kSessionTokenPrefix) + QStringLiteral("[A-Za-z0-9_-]{43}")));
  return form.match(token).hasMatch();
}

// As above, m_what must read the member through this->, since the parameter is already moved from.
GlimmersteadError::GlimmersteadError(QString message, bool signedOut, bool mfa, int status,
                                     std::optional<int> retryAfter)
    : message(std::move(message)),
      signedOut(signedOut),
      mfa(mfa),
      status(status),
      retryAfter(retryAfter),
      m_what(this->message.toStdString()) {}

// Everything from the first question mark on is cut off before matching. With the service host in
// place, "123456789/r@<host>:21216?x=1" gives "123456789", while a five-digit number or another
// port gives the empty text.
QString glimmersteadPeerId(const QString& text) {
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
      QStringLiteral("([0-9]{6,16})/r@") + QRegularExpression::escape(kServiceHost) +
      QStringLiteral(":21216")));
  const QRegularExpressionMatch match = pattern.match(text.section(QLatin1Char('?'), 0, 0));
  return match.hasMatch() ? match.captured(1) : QString();
}

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is a
// precondition of the coroutines, which call shared_from_this to stay alive across their awaits.
std::shared_ptr<GlimmersteadApi> GlimmersteadApi::create(Options options) {
  return std::shared_ptr<GlimmersteadApi>(new GlimmersteadApi(std::move(options)));
}

GlimmersteadApi::GlimmersteadApi(Options options)
    : m_options(std::move(options)), m_client(std::make_unique<QNetworkAccessManager>()) {
  if (m_options.origin.isEmpty()) m_options.origin = kAccountOrigin;
  if (!m_options.extraCaFile.isEmpty()) {
    // Starts from a copy of the default configuration, so the extra authority adds to the usual
    // ones. Without an extra file m_tls stays null and requests use the defaults.
    m_tls = std::make_unique<QSslConfiguration>(QSslConfiguration::defaultConfiguration());
    m_tls->addCaCertificates(QSslCertificate::fromPath(m_options.extraCaFile));
  }
}

// Defined here, where QNetworkAccessManager and QSslConfiguration are complete types; the header
// only declares them, and unique_ptr cannot delete an incomplete type.
GlimmersteadApi::~GlimmersteadApi() = default;

QCoro::Task<QJsonObject> GlimmersteadApi::request(QString path) {
  return send(std::move(path), std::nullopt);
}

QCoro::Task<QJsonObject> GlimmersteadApi::request(QString path, GlimmersteadBody body) {
  return send(std::move(path), std::move(body));
}

// Wraps exchange so that failures reach the caller as GlimmersteadError, and adds the local
// sign-out. CallCancelled is the exception: it passes through unchanged and at once.
QCoro::Task<QJsonObject> GlimmersteadApi::send(QString path, std::optional<GlimmersteadBody> body) {
  auto self = shared_from_this();  // an exchange outlives its caller's interest
  // The failure is parked here and rethrown at the end because C++ does not allow co_await inside
  // a catch handler, and a logout still has to await forget.
  std::exception_ptr failure;
  QJsonObject answer;
  try {
    answer = co_await exchange(path, body);
  } catch (const GlimmersteadError&) {
    failure = std::current_exception();
  } catch (const CallCancelled&) {
    throw;
  } catch (...) {
    failure = std::make_exception_ptr(unreachable());
  }
  if (path == kLogout) {
    // Signing out ends the session here whatever the server said.
    try {
      co_await forget();
    } catch (const CallCancelled&) {
      throw;
    } catch (...) {
      // The first failure wins: a keychain error is reported only when the server exchange itself
      // went well.
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return answer;
}

QCoro::Task<QJsonObject> GlimmersteadApi::exchange(QString path, std::optional<GlimmersteadBody> body) {
  if (m_closed) throw unreachable();
  // Helpers further down look up keys in the body, and the server is promised an object, so arrays
  // and plain values are stopped before anything is sent.
  if (body && !body->is_object()) throw unreachable();
  // A snapshot taken before the await. Another sign-in or sign-out can run while the answer is
  // under way, and the 401 branch compares against this copy.
  const std::optional<QString> startingCookie = m_sessionCookie;
  utils::HttpHeaders headers{qMakePair(QByteArray("Origin"), m_options.origin.toUtf8()),
                             qMakePair(QByteArray("Accept"), QByteArray("application/json"))};
  if (m_sessionCookie) headers.append(qMakePair(QByteArray("Cookie"), m_sessionCookie->toUtf8()));
  QByteArray payload;
  if (body) {
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    payload = QByteArray::fromStdString(body->dump());
  }
  utils::HttpResponse response;
  try {
    response =
        co_await utils::httpRequest(*m_client, m_tls.get(), body ? "POST" : "GET",
                                    QUrl(m_options.origin + path), headers, payload, m_options.timeLimit);
  } catch (const std::exception&) {
    throw unreachable();
  }
  const int status = response.status;

  if (status == 401) {
    // A late 401 belongs to the session that sent the request. If A was sent and a sign-in has
    // since put B in place, forgetting now would throw away B, so only an error goes out.
    if (m_sessionCookie != startingCookie)
      throw GlimmersteadError(QStringLiteral("Sign-in changed. Please try again."));
    // Outside login a 401 means the session itself is over: local state goes first, then signedOut
    // tells the caller. If forget throws, its own error, also marked signedOut, takes the place of
    // this one.
    if (path != kLogin) {
      co_await forget();
      throw GlimmersteadError(QStringLiteral("Your session has ended. Please sign in again."), true);
    }
    // A keychain that cannot be cleared must not hide what the server said of
    // the sign-in (a wanted code above all).
    co_await forgetQuietly();
    // The order of the three tests matters. A request for a code comes first, then a rejected
    // code, and what remains is reported as wrong credentials.
    if (response.body.size() < kSmallBody) {
      if (std::optional<QJsonObject> o = objectOf(response.body); o && isTrue(*o, "mfaRequired"))
        throw GlimmersteadError(QStringLiteral("Enter the six-digit code from your authenticator."), false,
                                true);
    }
    if (sentCode(body))
      throw GlimmersteadError(
          QStringLiteral("That code could not be verified. Try a fresh code, or cancel to sign in again."));
    throw GlimmersteadError(QStringLiteral("Check your email and password."));
  }

  // Two expected refusals carry the server's own wording. This must stand before the general 429
  // branch, which would otherwise replace that wording.
  if (path == kQuickSupportRequest && (status == 404 || status == 429) && response.body.size() < kSmallBody) {
    if (std::optional<QJsonObject> o = objectOf(response.body)) {
      const QString code = o->value(QLatin1String("code")).toString();
      const QJsonValue error = o->value(QLatin1String("error"));
      const bool known = (status == 404 && code == QLatin1String("CODE_UNAVAILABLE")) ||
                         (status == 429 && code == QLatin1String("RATE_LIMITED"));
      // Status and code must agree, and the text must be 1 to 512 UTF-16 units long. If not, a 429
      // falls through to the general "Too many attempts" and a 404 to the handling at the end.
      if (known && error.isString() && !error.toString().isEmpty() && error.toString().size() <= 512)
        throw GlimmersteadError(error.toString(), false, false, status);
    }
  }

  if (status >= 200 && status < 300) {
    std::optional<QJsonObject> answer = objectOf(response.body);
    // A 2xx answer that is not a JSON object, an empty body included, counts as a failure, so
    // callers can rely on getting an object.
    if (!answer) throw unreachable();
    // The cookie is stored before the answer is returned, so a request the caller makes next is
    // already signed in. A missing cookie turns the sign-in into an error.
    if (takesCookie(path, body, *answer)) co_await takeSessionCookie(setCookieOf(response).toUtf8(), *answer);
    co_return *answer;
  }
  if (status == 429)
    throw GlimmersteadError(QStringLiteral("Too many attempts. Please wait a minute and try again."), false,
                            false, 429, retryAfterSeconds(response.header("retry-after")));
  if (status == 503)
    throw GlimmersteadError(
        QStringLiteral("Sign-in verification is temporarily unavailable. Access is paused "
                       "and will retry automatically."),
        false, false, 503);
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(response.body, &parse);
  // The status stays: recovery and the backup poll read it.
  if (parse.error != QJsonParseError::NoError) throw GlimmersteadError(kUnreachable, false, false, status);
  // The server's text is shown only below 500. A 409 with {"error":"Busy"} shows "Busy"; a 502
  // with the same body shows the fixed sentence, as does an error that is not a string.
  const QJsonValue error = doc.isObject() ? doc.object().value(QLatin1String("error")) : QJsonValue();
  throw GlimmersteadError(status < 500 && error.isString() ? error.toString() : kNotCompleted, false, false,
                          status);
}

// Puts a fresh sign-in in place, in memory first and then in the credential store.
QCoro::Task<void> GlimmersteadApi::takeSessionCookie(const QByteArray& setCookie, const QJsonObject& answer) {
  const std::optional<QString> found = sessionTokenOf(setCookie);
  if (!found) throw GlimmersteadError(QStringLiteral("Sign-in could not be completed. Please try again."));
  const QString token = *found;
  // Set before the store is touched, so the session works for this run even when the write below
  // fails.
  m_sessionCookie = kCookieName + token;
  m_keychainRetryPending = false;
  m_notice.reset();
  const auto& store = m_options.credentials;
  if (!store) co_return;
  // A failed write does not undo the sign-in; it only leaves a notice for the user.
  if (isTrue(answer, "remembered")) {
    try {
      co_await store->write(token);
    } catch (const CallCancelled&) {
      throw;
    } catch (...) {
      m_notice = QStringLiteral(
          "Signed in for this run only. Unlock your secure credential storage, then sign in again to "
          "remember "
          "this computer.");
    }
  } else {
    // A sign-in that is not to be remembered also removes an older saved token, which restore
    // would otherwise pick up at the next start.
    co_await store->clear();
  }
}

// Memory is cleared before the first await, so hasSession is already false while the keychain is
// still working, and stays false if it fails.
QCoro::Task<void> GlimmersteadApi::forget() {
  m_quickSupportConnections.clear();
  m_quickSupportPeers.clear();
  m_keychainRetryPending = false;
  m_sessionCookie.reset();
  m_notice.reset();
  if (!m_options.credentials) co_return;
  auto self = shared_from_this();
  bool cleared = true;
  try {
    co_await m_options.credentials->clear();
  } catch (const CallCancelled&) {
    throw;
  } catch (...) {
    cleared = false;
  }
  // signedOut is set because the session is gone from memory; only the saved token may still be
  // there.
  if (!cleared)
    throw GlimmersteadError(
        QStringLiteral(
            "Signed out. Unlock your secure credential storage to finish removing the saved sign-in."),
        true);
}

// Does the same clearing as forget but drops its errors, so the caller can go on to report its
// own. Cancellation still gets through.
QCoro::Task<void> GlimmersteadApi::forgetQuietly() {
  try {
    co_await forget();
  } catch (const CallCancelled&) {
    throw;
  } catch (...) {
  }
}

QCoro::Task<bool> GlimmersteadApi::restore() {
  auto self = shared_from_this();
  const auto& store = m_options.credentials;
  if (!store) co_return false;
  std::optional<QString> token;
  bool failed = false;
  try {
    token = co_await store->read();
  } catch (const GlimmersteadPlatformError& e) {
    // Locked or not yet available: the page retries; anything else will not mend itself.
    const int status = e.details.toInt();
    // Only the code "keychain_unavailable" with one of the two listed statuses asks for a retry.
    // Details that hold no number convert to 0 and therefore do not.
    failed = true;
    m_keychainRetryPending =
        e.code == QLatin1String("keychain_unavailable") && (status == -25308 || status == -25291);
  } catch (const CallCancelled&) {
    throw;
  } catch (...) {
    // A failure of unknown kind is treated as passing, so the retry flag is set.
    failed = true;
    m_keychainRetryPending = true;
  }
  if (failed) {
    throw GlimmersteadError(
        m_keychainRetryPending
            ? QStringLiteral("Unlock your computer’s secure credential storage. Your saved sign-in will "
                             "retry automatically.")
            : QStringLiteral(
                  "Your saved sign-in could not be opened. Unlock your Mac keychain and reopen the "
                  "Viewer, or sign in again."));
  }
  m_keychainRetryPending = false;
  if (!token) co_return false;
  // A malformed token is removed without asking the server, and the caller sees the same false as
  // for an empty store.
  if (!isStoredSessionToken(*token)) {
    co_await forget();
    co_return false;
  }
  // Must come before the request, because exchange reads the cookie from this member.
  m_sessionCookie = kCookieName + *token;
  // The empty object makes this a POST. A 401 makes exchange forget the token; after a timeout or
  // a server error the cookie and the saved token both stay, and the error goes to the caller.
  co_await request(QStringLiteral("/api/session/resume"), GlimmersteadBody::object());
  co_return true;
}

// Leaves the credential store alone. Resetting the cookie also ends a running download at its next
// chunk, since the cookie no longer equals the one it began with.
void GlimmersteadApi::close() {
  m_quickSupportConnections.clear();
  m_quickSupportPeers.clear();
  m_sessionCookie.reset();
  m_closed = true;
  m_client->clearConnectionCache();
}

namespace {

constexpr qint64 kMaxBackup = 5368709120;  // 5 GiB

// Waits until `ready` holds, the reply ends, or `limit` passes, whichever is
// first; answers whether `ready` holds or the reply ended.
template <class Ready>
QCoro::Task<bool> replyWait(QNetworkReply* reply, std::chrono::milliseconds limit, Ready ready) {
  // Tested before connecting: a signal that was emitted earlier does not come again, and data
  // already waiting would otherwise sit until the limit.
  if (ready() || reply->isFinished()) co_return true;
  QTimer wake;
  wake.setSingleShot(true);
  // One timer serves both as the time limit and as the single thing to await; the signals below
  // restart it at zero.
  wake.start(limit);
  // Any of these ends the wait on the next turn.
  auto soon = [&wake] { wake.start(0); };
  const QMetaObject::Connection a = QObject::connect(reply, &QNetworkReply::metaDataChanged, &wake, soon);
  const QMetaObject::Connection b = QObject::connect(reply, &QNetworkReply::readyRead, &wake, soon);
  const QMetaObject::Connection c = QObject::connect(reply, &QNetworkReply::finished, &wake, soon);
  co_await qCoro(&wake, &QTimer::timeout);
  QObject::disconnect(a);
  QObject::disconnect(b);
  QObject::disconnect(c);
  // The cause of the waking is not recorded, so the state is asked afresh. False means that
  // neither the condition nor the end of the reply was reached.
  co_return ready() || reply->isFinished();
}

// Leaving the download on any path aborts the transfer. Deletion waits for the event loop, because
// the reply may still be delivering a signal.
struct ReplyDeleter {
  void operator()(QNetworkReply* reply) const {
    reply->abort();
    reply->deleteLater();
  }
};

}  // namespace

QCoro::Task<QString> GlimmersteadApi::downloadWrenfold(QString siteId, QString backupId,
                                                       std::optional<QString> target,
                                                       std::function<void(qint64, qint64)> progress) {
  auto self = shared_from_this();
  // Both identifiers go into the URL unescaped, so they are checked first; a slash or a capital
  // letter is enough to fail the match.
  static const QRegularExpression identity(QStringLiteral("^[a-f0-9-]{36}$"));
  if (m_closed || !m_sessionCookie || !identity.match(siteId).hasMatch() ||
      !identity.match(backupId).hasMatch())
    throw GlimmersteadError(QStringLiteral("Sign in and select a valid backup."));
  // The download belongs to this session; the copy is compared after each chunk.
  const QString cookie = *m_sessionCookie;
  const GlimmersteadError unavailable(
      QStringLiteral("Backup download is unavailable. Refresh and try again."));
  const GlimmersteadError unfinished(QStringLiteral("Backup download did not finish. Please try again."));

  QNetworkRequest request(QUrl(m_options.origin + QStringLiteral("/api/modules/wrenfold/sites/") + siteId +
                               QStringLiteral("/backups/") + backupId + QStringLiteral("/download")));
  // Redirects are not followed, so a 3xx answer fails the test for 200 below and the cookie header
  // is not sent on to another address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Keeps the manager's cookie jar out of it both ways: the header set by hand is the one sent,
  // and cookies in the answer are not stored.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setRawHeader("Cookie", cookie.toUtf8());
  request.setRawHeader("Origin", m_options.origin.toUtf8());
  if (m_tls) request.setSslConfiguration(*m_tls);
  std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_client->get(request));
  auto hasHeaders = [r = reply.get()] {
    return r->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
  };
  // Awaited apart from the test: GCC 12 ends a temporary awaited in a condition too early.
  const bool answered = co_await replyWait(reply.get(), m_options.downloadHeadersLimit, hasHeaders);
  // The second test is needed because a reply that ended without headers, such as a failed
  // connection, also counts as answered.
  if (!answered || !hasHeaders()) throw unavailable;
  bool lengthKnown = false;
  const qint64 total = reply->rawHeader("content-length").trimmed().toLongLong(&lengthKnown);
  // The length must be known, as it is the measure of completeness later. The content type is
  // compared exactly, so one with parameters is refused.
  if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200 ||
      reply->rawHeader("content-type") != "application/zip" || !lengthKnown || total < 1 ||
      total > kMaxBackup)
    throw unavailable;

  const QString parent = target ? QFileInfo(*target).absolutePath()
                                : QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (parent.isEmpty() || !QDir(parent).exists())
    throw GlimmersteadError(QStringLiteral("Downloads folder is unavailable."));
  // The working folder is made beside the final place, so for a target the closing rename stays
  // within one parent directory.
  QTemporaryDir folder(QDir(parent).filePath(QStringLiteral("Wrenfold-XXXXXX")));
  if (!folder.isValid()) throw unfinished;
  QFile partial(folder.filePath(QStringLiteral("backup-") + backupId + QStringLiteral(".zip.partial")));
  // A failure removes the partial file and the folder, with a target or not.
  try {
    if (!partial.open(QIODevice::WriteOnly | QIODevice::NewOnly)) throw unfinished;
    if (progress) progress(0, total);
    qint64 received = 0;
    auto readable = [r = reply.get()] { return r->bytesAvailable() > 0; };
    while (true) {
      const bool moved = co_await replyWait(reply.get(), m_options.downloadIdleLimit, readable);
      if (!moved) throw unfinished;
      // The wait succeeded with nothing left to read, so the reply has ended. A finished reply
      // with bytes still buffered is read to the end first.
      if (!readable()) break;  // ended
      // At most 1048576 bytes per turn, which bounds the memory one chunk takes.
      const QByteArray chunk = reply->read(1 << 20);
      // A sign-out, a new sign-in or close during the wait ends the download before the chunk is
      // written.
      if (m_sessionCookie != cookie) throw unfinished;
      received += chunk.size();
      if (received > total) throw unfinished;
      // The flush brings a full disk to light here, before progress reports the bytes as received.
      if (partial.write(chunk) != chunk.size() || !partial.flush()) throw unfinished;
      if (progress) progress(received, total);
    }
    partial.close();
    // With a total of 3000000 the count runs, for full chunks, 1048576, 2097152, 3000000 and
    // passes; a connection lost at 2097152 fails.
    if (reply->error() != QNetworkReply::NoError || received != total) throw unfinished;
    const QString finalPath =
        target ? *target : folder.filePath(QStringLiteral("backup-") + backupId + QStringLiteral(".zip"));
    // QFile::rename does not overwrite, so an existing target has to go first. This happens only
    // once the whole backup has arrived.
    if (target) QFile::remove(*target);
    if (!partial.rename(finalPath)) throw unfinished;
    // Without a target the finished file lives in the folder; with one the folder is empty.
    folder.setAutoRemove(false);
    // The partial file has moved out, so the folder is empty and rmdir can remove it.
    if (target) QDir().rmdir(folder.path());
    co_return finalPath;
  } catch (...) {
    partial.close();
    partial.remove();
    throw;  // the folder goes with `folder`
  }
}

// Asks the server for a launch URL and returns it only after launchUrlFits has accepted it for
// this peer and mode.
QCoro::Task<QString> GlimmersteadApi::connect(QString deviceId, QString peerId, bool files) {
  auto self = shared_from_this();
  // Built before the await: GCC 12 fails on these temporaries inside the awaited call.
  QString path;
  try {
    path = QStringLiteral("/api/devices/%1/connect").arg(pathSegment(deviceId));
  } catch (const NotAPathSegment&) {
    throw GlimmersteadError(QStringLiteral("The connection authorization is invalid. Please try again."));
  }
  const GlimmersteadBody body{{"mode", files ? "files" : "desktop"}};
  const QJsonObject answer = co_await request(path, body);
  // A missing or non-string launchUrl becomes the empty text and is left to the check below.
  const QString url = answer.value(QLatin1String("launchUrl")).toString();
  if (!launchUrlFits(url, peerId, files))
    throw GlimmersteadError(QStringLiteral("The connection authorization is invalid. Please try again."));
  co_return url;
}

std::optional<QString> GlimmersteadApi::quickSupportConnection(const QString& peerId) const {
  auto it = m_quickSupportConnections.constFind(peerId);
  if (it == m_quickSupportConnections.cend()) return std::nullopt;
  return *it;
}

// Compares the whole peer text exactly; a peer that was never remembered does not match.
bool GlimmersteadApi::quickSupportPeerMatches(const QString& peerId, const QString& peerText) const {
  auto it = m_quickSupportPeers.constFind(peerId);
  return it != m_quickSupportPeers.cend() && *it == peerText;
}

// Both maps are filled under the same peer ID, and a later grant replaces the earlier one. forget
// and close empty them together.
void GlimmersteadApi::rememberQuickSupport(const QString& peerId, const QString& connectionId,
                                           const QString& peerText) {
  m_quickSupportConnections.insert(peerId, connectionId);
  m_quickSupportPeers.insert(peerId, peerText);
}

}  // namespace app::models
