// The service side that the settings window, the home page, the account code
// and the session code share: checking and saving the server settings, taking
// them from a pasted text, the account's HTTP header, turning the incoming
// service on and off, the super-user prompt and the printers.
//
// Use: a settings form hands its four fields and its three error texts to
// `setServerConfig`; the error texts tell the user what was refused.
#pragma once

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QProperty>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

class QLineEdit;

namespace app {
class WindowContext;
}

namespace app::common {

struct ServerConfig {
  QString idServer;
  QString relayServer;
  QString apiServer;
  QString key;

  // A JSON object with "host", "relay", "api" and "key" (a missing member is
  // empty), or that JSON base64-encoded and reversed; none for anything else.
  static std::optional<ServerConfig> decode(const QString& text);
  bool operator==(const ServerConfig&) const = default;
};

// What a settings form shows the user about its servers.
struct ServerConfigErrors {
  QProperty<QString> idServer;
  QProperty<QString> relayServer;
  QProperty<QString> apiServer;
};

// The form's fields in the order ID server, relay server, API server, key. A
// field that has gone is skipped.
using ServerConfigFields = std::array<QPointer<QLineEdit>, 4>;

// The window's signed-in account; the account model registers one in the
// window's container.
class SignedInAccount {
 public:
  virtual ~SignedInAccount() = default;
  // Empty while signed out.
  virtual QString userName() const = 0;
  // Signs out from `apiServer`, the current one when none.
  virtual QCoro::Task<void> logOut(std::optional<QString> apiServer) = 0;
};

// Cleans the texts (trims, drops one trailing "/" of a server), checks the ID
// and relay servers with the core and the API server's scheme, then saves the
// four options. False, with the reason in `errors`, when something is refused;
// then nothing is saved. A changed API server signs the user out of the old one.
QCoro::Task<bool> setServerConfig(WindowContext& ctx, std::optional<ServerConfigFields> fields,
                                  std::shared_ptr<ServerConfigErrors> errors, ServerConfig config);

// Takes the settings from a pasted text and saves them in the background; the
// outcome is shown as a notice. Answers what the text held, or none.
std::optional<ServerConfig> importConfig(WindowContext& ctx, std::optional<ServerConfigFields> fields,
                                         std::shared_ptr<ServerConfigErrors> errors,
                                         const std::optional<QString>& text);

// "Authorization": the account's bearer token (empty while signed out).
QMap<QString, QString> getHttpHeaders(WindowContext& ctx);

// Turns the incoming service on or off; an installed application asks for
// super-user permission first and changes nothing when it is refused.
QCoro::Task<void> start_service(WindowContext& ctx, bool start);
// The core asks the user; the window is shown again afterwards.
QCoro::Task<bool> callMainCheckSuperUserPermission(WindowContext& ctx);

// The printers of this computer, without the application's own.
QStringList getPrinterNames(WindowContext& ctx);

}  // namespace app::common
