// The pairing of this Mac through the Host agent's `phone-setup` action: a
// request the agent shows as a QR code and matching code, approved on a
// phone or by an invitation, then named and registered. The state runs one
// agent call at a time; the calls themselves belong to the window, so a
// dialog closed mid-call still tells the agent to cancel after that call,
// and a dialog opened meanwhile waits for that cancel.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/call_scope.h"

namespace app {
class WindowContext;
}

namespace app::updates {

// One run: the request on standard input, one JSON object of at most 16384
// characters on standard output, 25 s; a failed or late child is killed.
// Throws std::runtime_error with the fixed text on any failure.
QCoro::Task<QJsonObject> runPhoneSetup(models::Clock& clock, const QString& agent,
                                       const QJsonObject& request);

// The rows of a QR code when they are a valid symbol of versions 1 to 16, else none.
bool validQrRows(const QStringList& rows);

struct AgentCall;

class PhoneSetupState : public QObject {
  Q_OBJECT
 public:
  // `agent`: the agent's path; `copy` puts text on the clipboard, false when it cannot.
  PhoneSetupState(WindowContext& ctx, QString agent, std::function<bool(const QString&)> copy);
  ~PhoneSetupState() override;

  // The first call ("host-pair-start") and the 3 s status timer.
  void start();

  const QJsonObject& answers() const { return m_answers; }
  const QString& phase() const { return m_phase; }
  const QString& error() const { return m_error; }
  const QString& name() const { return m_name; }
  const QString& invitation() const { return m_invitation; }
  bool busy() const { return m_busy; }
  bool closed() const { return m_closed; }
  bool invitationShown() const { return m_invitationShown; }
  QStringList qrRows() const;
  QString pairCode() const;
  QString group() const;

  void setName(const QString& text) { m_name = text; }
  void setInvitation(const QString& text);
  void toggleInvitation();
  void startNewRequest();
  void useInvitation();
  void finish();
  void copyCode();
  // Cancel or Close: only once.
  void close();

  static const QString kCallFailed;

 signals:
  void changed();
  // The name field takes the answer's proposal.
  void nameProposed();
  // Just approved: the name field wants focus.
  void approved();
  // The dialog goes (closed by the user, or complete).
  void finished();

 private:
  void request(const QString& action, const QJsonObject& keys = {});
  QCoro::Task<void> requestRun(const QString& action, const QJsonObject& keys);
  void apply(const QJsonObject& answer);

  WindowContext& m_ctx;
  QString m_agent;
  std::function<bool(const QString&)> m_copy;
  QJsonObject m_answers;
  QString m_phase = QStringLiteral("idle");
  QString m_error, m_name, m_invitation, m_checkedInvitation;
  bool m_busy = false;
  bool m_invitationShown = false;
  bool m_closed = false;
  std::shared_ptr<AgentCall> m_current;
  models::Timer m_statusTimer;
  models::CallScope m_scope;
};

}  // namespace app::updates
