// The technician app's one client of the account server. Every exchange goes
// through `request`, which owns the session cookie, the fixed headers, the
// time limit, the refusal of redirects and the mapping of every failure to
// GlimmersteadError. Callers build their own paths and bodies.
#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVariant>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

class QNetworkAccessManager;
class QSslConfiguration;

namespace app::models {

// The one error of the account client; `message` is shown to the user unchanged.
class GlimmersteadError : public std::exception {
 public:
  explicit GlimmersteadError(QString message, bool signedOut = false, bool mfa = false, int status = 0,
                             std::optional<int> retryAfter = std::nullopt);
  const char* what() const noexcept override { return m_what.c_str(); }

  QString message;
  bool signedOut;
  bool mfa;
  int status;                     // the HTTP status; 0 when none
  std::optional<int> retryAfter;  // seconds, with 429 only

 private:
  std::string m_what;
};

// A failure the runner reported for a channel call: its code and details.
class GlimmersteadPlatformError : public std::exception {
 public:
  GlimmersteadPlatformError(QString code, QString message, QVariant details);
  const char* what() const noexcept override { return m_what.c_str(); }

  QString code;
  QString message;
  QVariant details;

 private:
  std::string m_what;
};

// Where the session token outlives the program (the keychain, through the
// runner). Each call fails with an exception.
class GlimmersteadCredentialStore {
 public:
  virtual ~GlimmersteadCredentialStore() = default;
  // The stored token; none when nothing is stored.
  virtual QCoro::Task<std::optional<QString>> read() = 0;
  virtual QCoro::Task<void> write(QString token) = 0;
  virtual QCoro::Task<void> clear() = 0;
};

// Whether a token has the form a saved sign-in keeps: the session kind prefix
// and exactly 43 URL-safe base64 characters.
bool isStoredSessionToken(const QString& token);

// A request body: a JSON object whose keys go out in the order they were put in.
using GlimmersteadBody = nlohmann::ordered_json;

// The peer ID of a peer text ("<6 to 16 digits>/r@<service host>:21216",
// optionally "?..."), else the empty text.
QString glimmersteadPeerId(const QString& text);

// Retry-After in whole seconds, 1 to 60; none for a date or anything else.
std::optional<int> retryAfterSeconds(const QByteArray& header);
// The session token of the sign-in cookie among Set-Cookie lines joined by commas.
std::optional<QString> sessionTokenOf(const QByteArray& setCookie);

struct GlimmersteadApiOptions {
  // The origin every path is appended to; the build's account server when empty.
  QString origin;
  // A PEM file of one more authority to trust besides the system's.
  QString extraCaFile;
  // For the whole exchange, the answer's body included.
  std::chrono::milliseconds timeLimit{15000};
  std::shared_ptr<GlimmersteadCredentialStore> credentials;
  // The backup download: for its answer's headers, and between two chunks.
  std::chrono::milliseconds downloadHeadersLimit{2100000};
  std::chrono::milliseconds downloadIdleLimit{120000};
};

class GlimmersteadApi : public std::enable_shared_from_this<GlimmersteadApi> {
 public:
  using Options = GlimmersteadApiOptions;

  static std::shared_ptr<GlimmersteadApi> create(Options options = {});
  ~GlimmersteadApi();

  // GET without a body, POST with one (an object); the decoded JSON object of
  // a 2xx answer. Throws GlimmersteadError, nothing else.
  QCoro::Task<QJsonObject> request(QString path);
  QCoro::Task<QJsonObject> request(QString path, GlimmersteadBody body);
  // Puts the saved sign-in in place and resumes it on the server: true when
  // resumed, false when there is nothing to resume.
  QCoro::Task<bool> restore();
  // A checked launch URL of a desktop (or file-transfer) session with the device.
  QCoro::Task<QString> connect(QString deviceId, QString peerId, bool files = false);
  // Streams a cloud-backup ZIP to `target`, or without one into a new folder in
  // the Downloads folder; answers the finished file's path. `progress` hears
  // (bytes received, total) from (0, total) on. Throws GlimmersteadError.
  QCoro::Task<QString> downloadWrenfold(QString siteId, QString backupId, std::optional<QString> target,
                                        std::function<void(qint64, qint64)> progress);
  // Drops the session and the saved sign-in.
  QCoro::Task<void> forget();
  // Ends the client for good; a saved sign-in stays.
  void close();

  bool hasSession() const { return m_sessionCookie.has_value(); }
  const std::optional<QString>& notice() const { return m_notice; }
  bool keychainRetryPending() const { return m_keychainRetryPending; }

  // Turns an approved QuickSupport request into its checked desktop launch URL
  // and remembers the connection and peer text for recovery.
  QCoro::Task<QString> connectQuickSupport(QString requestId);
  // The QuickSupport connection identifier and the authorised peer text of a
  // Host, remembered when a QuickSupport session is granted.
  std::optional<QString> quickSupportConnection(const QString& peerId) const;
  bool quickSupportPeerMatches(const QString& peerId, const QString& peerText) const;
  void rememberQuickSupport(const QString& peerId, const QString& connectionId, const QString& peerText);

 private:
  explicit GlimmersteadApi(Options options);
  QCoro::Task<QJsonObject> send(QString path, std::optional<GlimmersteadBody> body);
  QCoro::Task<QJsonObject> exchange(QString path, std::optional<GlimmersteadBody> body);
  QCoro::Task<void> takeSessionCookie(const QByteArray& setCookie, const QJsonObject& answer);
  QCoro::Task<void> forgetQuietly();

  Options m_options;
  std::unique_ptr<QNetworkAccessManager> m_client;
  std::unique_ptr<QSslConfiguration> m_tls;
  QMap<QString, QString> m_quickSupportConnections;
  QMap<QString, QString> m_quickSupportPeers;
  std::optional<QString> m_sessionCookie;
  std::optional<QString> m_notice;
  bool m_keychainRetryPending = false;
  bool m_closed = false;
};

}  // namespace app::models
