/*
 * Receives a sign-in code over a loopback HTTP request and wakes the coroutine waiting for it.
 * bind starts listening and expectState arms the check; serve then collects each connection's
 * request head and has acceptedCode judge it. An accepted code goes through complete, which stores
 * the outcome and emits finished, the signal result() waits on. m_done stops further acceptance,
 * while m_result records that an outcome exists. A refused request changes neither, so a later
 * correct one can still succeed.
 */
#include "features/technician/model/glimmerstead_sign_in_callback.h"

#include <qcoro/qcorosignal.h>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include "core/consts.h"

namespace app::technician {

namespace {

// Larger request heads are refused, so a stray client cannot grow memory.
constexpr qsizetype kMaxHead = 16 * 1024;

const QByteArray kAccepted = "Sign-in verified. Return to Glimmerstead. You can close this tab.";
const QByteArray kRefused = "This sign-in request is invalid. Start again in Glimmerstead.";

QByteArray answer(bool accepted) {
  const QByteArray& body = accepted ? kAccepted : kRefused;
  return QByteArray(accepted ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n") +
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Cache-Control: no-store\r\n"
         "Referrer-Policy: no-referrer\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Connection: close\r\n"
         "Content-Length: " +
         QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

std::unique_ptr<GlimmersteadSignInCallback> GlimmersteadSignInCallback::bind(models::Clock& clock,
                                                                             bool email) {
  // The constructor is private, which rules out std::make_unique here.
  std::unique_ptr<GlimmersteadSignInCallback> callback(new GlimmersteadSignInCallback(clock, email));
  if (!callback->m_server->listen(QHostAddress::LocalHost, 0))
    throw std::runtime_error("the sign-in callback cannot listen on 127.0.0.1");
  // The port is known only after listen. acceptedCode needs it to check the Host header.
  callback->m_port = callback->m_server->serverPort();
  return callback;
}

GlimmersteadSignInCallback::GlimmersteadSignInCallback(models::Clock& clock, bool email)
    : m_clock(clock), m_server(new QTcpServer(this)), m_email(email) {
  connect(m_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) serve(socket);
  });
  // A failing accept ends the callback, so the waiting sign-in gets none at once instead of
  // running into its time limit.
  connect(m_server, &QTcpServer::acceptError, this, [this] { close(); });
}

GlimmersteadSignInCallback::~GlimmersteadSignInCallback() {
  close();
}

// Until this has succeeded acceptedCode refuses every request, so it must run before the browser
// can be sent back here.
void GlimmersteadSignInCallback::expectState(const QString& state) {
  static const QRegularExpression form(QStringLiteral("^[a-f0-9]{64}$"));
  if (m_expectedState || !form.match(state).hasMatch()) throw std::invalid_argument("Invalid sign-in state");
  m_expectedState = state;
}

void GlimmersteadSignInCallback::serve(QTcpSocket* socket) {
  // As a child of this object the socket is found and aborted by close() for as long as it is
  // unanswered.
  socket->setParent(this);
  // One buffer per connection, shared with the handler below, because TCP may deliver the request
  // head in several pieces.
  auto head = std::make_shared<QByteArray>();
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
    if (head->endsWith("\r\n\r\n")) return;  // answered already
    head->append(socket->readAll());
    const qsizetype end = head->indexOf("\r\n\r\n");
    // Waits for more while the end is missing and the limit is not passed. A head of 20000 bytes
    // without a blank line has end = -1 but is too long, so it falls through to the refusal.
    if (end < 0 && head->size() <= kMaxHead) return;
    const std::optional<QString> code =
        end >= 0 && end <= kMaxHead ? acceptedCode(head->left(end), *socket) : std::nullopt;
    // Done before the answer goes out: of two racing requests only the first counts.
    if (code) m_done = true;
    *head = "\r\n\r\n";
    socket->write(answer(code.has_value()));
    // Answered: closing the callback must not cut the answer off; the socket
    // goes by itself once it is sent.
    socket->setParent(nullptr);
    socket->disconnectFromHost();
    // Comes last because finished may resume a caller that destroys this object; by now the socket
    // is detached and the answer is written.
    if (code) complete(code);
  });
}

std::optional<QString> GlimmersteadSignInCallback::acceptedCode(const QByteArray& head,
                                                                const QTcpSocket& socket) const {
  if (m_done || !m_expectedState) return std::nullopt;
  const QList<QByteArray> lines = head.split('\n');
  const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
  if (request.size() != 3 || request[0] != "GET") return std::nullopt;
  int hosts = 0;
  QByteArray host;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().toLower() == "host") {
      ++hosts;
      host = line.mid(colon + 1).trimmed();
    }
  }
  if (hosts != 1 || host != "127.0.0.1:" + QByteArray::number(m_port)) return std::nullopt;
  if (!socket.peerAddress().isLoopback()) return std::nullopt;
  const QByteArray target = request[1];
  const qsizetype question = target.indexOf('?');
  if (question < 0 || target.left(question) != "/glimmerstead/callback") return std::nullopt;
  QString state, code;
  QSet<QString> keys;
  const QList<QByteArray> pairs = target.mid(question + 1).split('&');
  if (pairs.size() != 2) return std::nullopt;
  for (const QByteArray& pair : pairs) {
    const qsizetype eq = pair.indexOf('=');
    const QString key = QUrl::fromPercentEncoding(pair.left(eq));
    // A pair without "=" gets an empty value, which passes neither the state nor the code test
    // below.
    const QString value = eq < 0 ? QString() : QUrl::fromPercentEncoding(pair.mid(eq + 1));
    keys.insert(key);
    if (key == QLatin1String("state")) state = value;
    if (key == QLatin1String("code")) code = value;
  }
  // Together with the count of two pairs this demands each name exactly once: "state=x&state=y"
  // has two pairs but only one key.
  if (keys != QSet<QString>{QStringLiteral("state"), QStringLiteral("code")}) return std::nullopt;
  if (state != *m_expectedState) return std::nullopt;
  static const QRegularExpression email(QRegularExpression::anchoredPattern(
      QRegularExpression::escape(kEmailCodePrefix) + QStringLiteral("[A-Za-z0-9_-]{43}")));
  static const QRegularExpression browser(QRegularExpression::anchoredPattern(
      QRegularExpression::escape(kCallbackCodePrefix) + QStringLiteral("[A-Za-z0-9_-]{43}")));
  // The mode given to bind decides which prefix is valid, so an e-mail code is not taken by a
  // browser sign-in unless it also fits that form.
  if (!(m_email ? email : browser).match(code).hasMatch()) return std::nullopt;
  return code;
}

// The first outcome stays. The outer optional says whether there is one, the inner whether it
// holds a code, so close() after an accepted code does not erase it.
void GlimmersteadSignInCallback::complete(std::optional<QString> code) {
  if (m_result) return;
  m_result = std::move(code);
  emit finished();
}

void GlimmersteadSignInCallback::close() {
  // Set before the sockets are aborted, so no request can be accepted while closing.
  m_done = true;
  m_server->close();
  for (QTcpSocket* socket : findChildren<QTcpSocket*>()) socket->abort();
  complete(std::nullopt);
}

QCoro::Task<std::optional<QString>> GlimmersteadSignInCallback::result() {
  if (!m_result) {
    bool timedOut = false;
    // The timer sets no result; it emits finished only to wake the wait below, and timedOut tells
    // this apart from a real end.
    models::Timer limit = m_clock.oneShot(m_email ? std::chrono::minutes(10) : std::chrono::minutes(5), [&] {
      timedOut = true;
      emit finished();
    });
    co_await qCoro(this, &GlimmersteadSignInCallback::finished);
    limit.cancel();
    // A code that arrived before the coroutine resumed takes precedence over the timeout.
    if (!m_result && timedOut) throw SignInTimeout();
  }
  co_return m_result.value_or(std::nullopt);
}

}  // namespace app::technician
