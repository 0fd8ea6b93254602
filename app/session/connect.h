// Every way of opening a session ends here: the connect field, peer cards,
// launch arguments and links become one request to the main window's
// multi-window manager, which opens or reuses the session window of that kind.
//
// Links are outside input: only the product's own scheme is acted on, and a
// malformed, over-long or hostile link opens nothing (it is logged without its
// query and user info, so a password in it never reaches a log line).
#pragma once

#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <tl/expected.hpp>

#include <qcoro/qcorotask.h>
#include <window_port/window_port.h>

class QLineEdit;
class QObject;
class QWidget;

namespace app {
class WindowContext;
}
namespace app::models {
struct Peer;
enum class PeerTabIndex;
}  // namespace app::models

namespace app::common {

struct ConnectRequest {
  QString id;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  bool isTcpTunneling = false;
  bool isRDP = false;
  bool forceRelay = false;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<QString> connToken;
  // The terminal runs as administrator: for this request only.
  bool isTerminalAdmin = false;
};

// The main window's connect field; the home page registers it in the window's
// container so that a request shows the id it opens.
struct ConnectField {
  QPointer<QLineEdit> idField;
  QPointer<QLineEdit> autocompleteField;
};

// Spaces are removed before anything else: an id of spaces opens nothing.
// Outside the main window the request goes to the main window as "connect".
// `screen` loses the focus unless it holds it.
QCoro::Task<runner::Reply> connect(WindowContext& ctx, ConnectRequest request, QWidget* screen = nullptr);
// Main window only: picks the window kind, first match wins.
QCoro::Task<runner::Reply> connectMainDesktop(WindowContext& ctx, ConnectRequest request);
// The "connect" call of another window: the ten members of a request.
QCoro::Task<> connectMainDesktopFromMap(WindowContext& ctx, QVariantMap request);
QVariantMap toMap(const ConnectRequest& request);

// The longest link acted on, in bytes of its text.
inline constexpr int kMaxLinkLength = 2048;
// A link taken apart, its parts percent-decoded. The authority is kept as
// written: a peer id made of digits is no IPv4 address.
struct ParsedLink {
  QString scheme, authority, path;
  QList<QPair<QString, QString>> query;
};
// The link if it is one of the product's own `scheme`, or why it is refused.
tl::expected<ParsedLink, QString> parseLink(const QString& text, const QString& scheme);
// The link without its query, fragment and user info, for log lines.
QString linkForLog(const QString& text);
// A JSON object of connect arguments with its password and connection token
// masked, for log lines; other text as it stands.
QString connectArgsForLog(const QString& json);

// Launch arguments of a link: none when it asks for nothing, the empty list
// for a link that only brings the main window to the front.
std::optional<QStringList> urlLinkToCmdArgs(const ParsedLink& uri);

struct UriLink {
  QStringList cmdArgs;
  std::optional<QString> uriString;
  bool quickSupport = false;
};
// True when the request was recognised and its opening scheduled (it runs
// right after the current event).
bool handleUriLink(WindowContext& ctx, const UriLink& link);
// The scheme the core names for this app ("glimmersteadtechnician").
QString uriScheme(WindowContext& ctx);

// The link the app was launched with, handled as `handleUriLink` does; false
// without one or when it asks for nothing.
QCoro::Task<bool> initUniLinks(WindowContext& ctx);
// Links delivered while the app runs: opened in this window (`handleByUi`) or
// handed to the core, which passes them on to the session they are for. The
// subscription ends when the answer goes.
std::unique_ptr<QObject> listenUniLinks(WindowContext& ctx, bool handleByUi = true);

// The main window's software-update check: the core is asked a second later
// and its answer, an event, sets the window's update address. Nothing in a
// custom client.
void checkUpdate(WindowContext& ctx);

// The peer lists' search: the empty text matches every peer; otherwise the
// peer's id, host name, user name or alias in lower case contains the text, and
// in the address-book and group lists its note too.
bool matchPeer(const QString& text, const models::Peer& peer, models::PeerTabIndex tab);

// Marks the next terminal of this window as run by an administrator; the
// connect helpers clear it again for every terminal request that does not ask.
void setEnvTerminalAdmin(WindowContext& ctx);

}  // namespace app::common
