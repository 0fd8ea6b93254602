// The one-shot loopback server that the browser and e-mail sign-ins end in:
// the account server sends the browser back to it with a one-time code. It
// checks the one request strictly, answers the browser with a short text, and
// hands the code to the waiting sign-in.
#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/clock.h"

class QTcpServer;
class QTcpSocket;

namespace app::technician {

// No valid request came in time.
class SignInTimeout : public std::runtime_error {
 public:
  SignInTimeout() : std::runtime_error("sign-in timed out") {}
};

class GlimmersteadSignInCallback : public QObject {
  Q_OBJECT
 public:
  // Listens on 127.0.0.1 at a port the system chooses; throws
  // std::runtime_error when it cannot. The wait of `result` runs on `clock`.
  static std::unique_ptr<GlimmersteadSignInCallback> bind(models::Clock& clock, bool email = false);
  ~GlimmersteadSignInCallback() override;

  int port() const { return m_port; }
  bool email() const { return m_email; }
  // Arms the callback: 64 lower-case hexadecimal digits, once. Throws
  // std::invalid_argument("Invalid sign-in state") otherwise.
  void expectState(const QString& state);
  // The code of the accepted request, or none when closed first. Throws
  // SignInTimeout after 600 s (e-mail) or 300 s from the moment it is asked.
  QCoro::Task<std::optional<QString>> result();
  // Ends it: the result becomes none unless it came, open connections drop.
  void close();

 signals:
  void finished();

 private:
  GlimmersteadSignInCallback(models::Clock& clock, bool email);
  void serve(QTcpSocket* socket);
  std::optional<QString> acceptedCode(const QByteArray& head, const QTcpSocket& socket) const;
  void complete(std::optional<QString> code);

  models::Clock& m_clock;
  QTcpServer* m_server;
  int m_port = 0;
  std::optional<std::optional<QString>> m_result;
  std::optional<QString> m_expectedState;
  bool m_done = false;
  bool m_email;
};

}  // namespace app::technician
