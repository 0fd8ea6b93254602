/*
 * Starts sessions from a request made in a window, from a link the system delivers, or from
 * command-line arguments. connect cleans the id, asks the core about relaying and ends in
 * connectMainDesktop, directly in the main window or through a call to it from another one. A link
 * passes parseLink and then urlLinkToCmdArgs; handleUriLink reads the resulting arguments the same
 * way as ones given directly and leaves the opening to openLink on a later turn. The rest covers
 * the text written to the log, the update check and the search over peers.
 */
#include "session/connect.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLineEdit>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWidget>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "kit/formatter/id_formatter.h"
#include "session/deep_links.h"
#include "session/log.h"
#include "session/multi_window_manager.h"
#include "session/peer.h"
#include "session/window_positions.h"

namespace app::common {

namespace {

const QString kTerminalAdmin = QStringLiteral("IS_TERMINAL_ADMIN");

// Words a link may carry as its authority. urlLinkToCmdArgs puts two dashes before one, and
// handleUriLink must know the result in its kinds map, or the link opens nothing.
const QStringList& commandWords() {
  static const QStringList words = {"connect",      "play", "file-transfer", "view-camera",
                                    "port-forward", "rdp",  "terminal",      "terminal-admin"};
  return words;
}

// The replacement character counts too: decoding bytes that are not UTF-8 yields it, so it marks
// text that could not be decoded.
bool hasControl(const QString& s) {
  for (QChar c : s) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::ReplacementCharacter) return true;
  }
  return false;
}

// A percent sign must start two hexadecimal digits.
bool wellEncoded(const QString& s) {
  for (int i = 0; i < s.size(); ++i) {
    if (s[i] != QLatin1Char('%')) continue;
    if (i + 2 >= s.size() || !isxdigit(s[i + 1].unicode()) || !isxdigit(s[i + 2].unicode())) return false;
  }
  return true;
}

// A failure is logged and not passed on, so the terminal is still opened. Call it before
// newTerminal, with false as well as true, because the value outlives the request.
void setTerminalAdmin(WindowContext& ctx, bool admin) {
  try {
    ctx.bind().mainSetEnv(kTerminalAdmin, admin ? QStringLiteral("Y") : QString());
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "Failed to set" << kTerminalAdmin << e.what();
  }
}

QString removeSpaces(QString id) {
  return id.remove(QLatin1Char(' '));
}

utils::NewSessionOptions optionsOf(const ConnectRequest& r) {
  utils::NewSessionOptions o;
  o.forceRelay = r.forceRelay;
  o.password = r.password;
  o.isSharedPassword = r.isSharedPassword;
  o.connToken = r.connToken;
  return o;
}

enum class LinkKind { none, remoteDesktop, fileTransfer, viewCamera, portForward, rdp, terminal };

struct LinkRequest {
  LinkKind kind = LinkKind::none;
  QString id;
  std::optional<QString> password;
  std::optional<QString> switchUuid;
  bool forceRelay = false;
  bool terminalAdmin = false;
  bool quickSupport = false;
};

// Takes the request by value: the coroutine keeps its own copy while it waits for the window, when
// the timer callback that passed it may be gone.
QCoro::Task<> openLink(WindowContext& ctx, LinkRequest r) {
  utils::VelmoranMultiWindowManager& windows = ctx.winManager();
  utils::NewSessionOptions o;
  o.forceRelay = r.forceRelay;
  o.password = r.password;
  runner::Reply answer = QVariant();
  switch (r.kind) {
    case LinkKind::remoteDesktop:
      o.quickSupport = r.quickSupport;
      o.switchUuid = r.switchUuid;
      answer = co_await windows.newRemoteDesktop(r.id, o);
      break;
    case LinkKind::fileTransfer:
      answer = co_await windows.newFileTransfer(r.id, o);
      break;
    case LinkKind::viewCamera:
      answer = co_await windows.newViewCamera(r.id, o);
      break;
    case LinkKind::portForward:
    case LinkKind::rdp:
      answer = co_await windows.newPortForward(r.id, r.kind == LinkKind::rdp, o);
      break;
    case LinkKind::terminal:
      setTerminalAdmin(ctx, r.terminalAdmin);
      answer = co_await windows.newTerminal(r.id, o);
      break;
    case LinkKind::none:
      break;
  }
  if (!answer) qCDebug(lcSession).noquote() << "Failed to open the link's session:" << answer.error().message;
}

}  // namespace

// The keys must match those read by connectMainDesktopFromMap. An unset optional becomes an
// invalid QVariant, which that side reads as unset again, so a missing password stays distinct
// from an empty one.
QVariantMap toMap(const ConnectRequest& r) {
  auto opt = [](const auto& v) { return v ? QVariant(*v) : QVariant(); };
  return {{"id", r.id},
          {"isFileTransfer", r.isFileTransfer},
          {"isViewCamera", r.isViewCamera},
          {"isTerminal", r.isTerminal},
          {"isTcpTunneling", r.isTcpTunneling},
          {"isRDP", r.isRDP},
          {"password", opt(r.password)},
          {"isSharedPassword", opt(r.isSharedPassword)},
          {"forceRelay", r.forceRelay},
          {"connToken", opt(r.connToken)}};
}

QCoro::Task<runner::Reply> connect(WindowContext& ctx, ConnectRequest request, QWidget* screen) {
  // An id of spaces alone is as empty as the empty text.
  QString id = removeSpaces(request.id);
  if (id.isEmpty()) co_return QVariant();
  const bool mainWindow = ctx.boot().windowDesktopType == DesktopType::main;
  if (mainWindow) {
    if (ConnectField* field = ctx.container().find<ConnectField>()) {
      // The fields get the id as typed, less its spaces, because they are filled before the core
      // may change it.
      const QString shown = formatID(id);
      if (field->idField) field->idField->setText(shown);
      if (field->autocompleteField) field->autocompleteField->setText(shown);
    }
  }
  const QString relayed = co_await ctx.bind().mainHandleRelayId(id);
  // A changed id is taken to mean that a relay is wanted. The flag is raised here but not cleared,
  // so a relay the caller asked for is kept when the id comes back unchanged.
  if (relayed != id) request.forceRelay = true;
  request.id = relayed;
  runner::Reply answer = QVariant();
  if (mainWindow) {
    answer = co_await connectMainDesktop(ctx, request);
  } else {
    answer = co_await ctx.winManager().call(WindowType::Main, QStringLiteral("connect"), toMap(request));
  }
  if (screen && !screen->hasFocus()) screen->clearFocus();
  co_return answer;
}

// The flags are tested in a fixed order and the first that is set wins: file transfer, camera,
// port forwarding or RDP, terminal. With none set the session is a remote desktop. isRDP also
// decides the kind of forwarding, so it prevails when isTcpTunneling is set too.
QCoro::Task<runner::Reply> connectMainDesktop(WindowContext& ctx, ConnectRequest r) {
  utils::VelmoranMultiWindowManager& windows = ctx.winManager();
  utils::NewSessionOptions o = optionsOf(r);
  if (r.isFileTransfer) co_return co_await windows.newFileTransfer(r.id, o);
  if (r.isViewCamera) co_return co_await windows.newViewCamera(r.id, o);
  if (r.isTcpTunneling || r.isRDP) co_return co_await windows.newPortForward(r.id, r.isRDP, o);
  if (r.isTerminal) {
    // The administrator flag is the core's process-wide value: it is set for
    // this request and cleared for every other one.
    setTerminalAdmin(ctx, r.isTerminalAdmin);
    co_return co_await windows.newTerminal(r.id, o);
  }
  co_return co_await windows.newRemoteDesktop(r.id, o);
}

// Reads back what toMap wrote. A missing flag reads as false and a missing text as unset; the
// relay question is not put to the core again. The caller gets no answer, so a failure ends in the
// log.
QCoro::Task<> connectMainDesktopFromMap(WindowContext& ctx, QVariantMap m) {
  auto optText = [&](const char* key) -> std::optional<QString> {
    const QVariant v = m.value(QLatin1String(key));
    return v.isValid() && !v.isNull() ? std::optional(v.toString()) : std::nullopt;
  };
  ConnectRequest r;
  r.id = removeSpaces(m.value("id").toString());
  if (r.id.isEmpty()) co_return;
  r.isFileTransfer = m.value("isFileTransfer").toBool();
  r.isViewCamera = m.value("isViewCamera").toBool();
  r.isTerminal = m.value("isTerminal").toBool();
  r.isTcpTunneling = m.value("isTcpTunneling").toBool();
  r.isRDP = m.value("isRDP").toBool();
  r.forceRelay = m.value("forceRelay").toBool();
  r.password = optText("password");
  r.connToken = optText("connToken");
  const QVariant shared = m.value("isSharedPassword");
  if (shared.isValid() && !shared.isNull()) r.isSharedPassword = shared.toBool();
  const runner::Reply answer = co_await connectMainDesktop(ctx, r);
  if (!answer) qCDebug(lcSession).noquote() << "Failed to connect:" << answer.error().message;
}

QString linkForLog(const QString& text) {
  QString shown = text.left(kMaxLinkLength).section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
  const int colon = shown.indexOf(QStringLiteral("://"));
  if (colon >= 0) {
    // Drop the user info: whatever stands before an at sign in the authority.
    const int authorityEnd = shown.indexOf(QLatin1Char('/'), colon + 3);
    const QString authority = shown.mid(colon + 3, authorityEnd < 0 ? -1 : authorityEnd - colon - 3);
    if (authority.contains(QLatin1Char('@'))) {
      shown.replace(colon + 3, authority.size(), authority.section(QLatin1Char('@'), -1));
    }
  }
  for (QChar& c : shown) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QChar::ReplacementCharacter;
  }
  return shown;
}

QString connectArgsForLog(const QString& json) {
  QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
  if (object.isEmpty()) return json;
  for (const char* secret : {"password", "connToken"}) {
    const QString key = QLatin1String(secret);
    if (object.contains(key) && !object.value(key).isNull()) object.insert(key, QStringLiteral("***"));
  }
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

tl::expected<ParsedLink, QString> parseLink(const QString& text, const QString& scheme) {
  if (text.toUtf8().size() > kMaxLinkLength) return tl::unexpected(QStringLiteral("too long"));
  if (hasControl(text)) return tl::unexpected(QStringLiteral("control characters"));
  if (!wellEncoded(text)) return tl::unexpected(QStringLiteral("bad percent-encoding"));
  const int colon = text.indexOf(QStringLiteral("://"));
  if (scheme.isEmpty() || colon < 0 || text.left(colon).compare(scheme, Qt::CaseInsensitive) != 0) {
    return tl::unexpected(QStringLiteral("not this app's scheme"));
  }
  if (!QUrl(text, QUrl::StrictMode).isValid()) return tl::unexpected(QStringLiteral("malformed"));
  QString rest = text.mid(colon + 3);
  rest = rest.section(QLatin1Char('#'), 0, 0);
  const int q = rest.indexOf(QLatin1Char('?'));
  const QString query = q < 0 ? QString() : rest.mid(q + 1);
  if (q >= 0) rest.truncate(q);
  const int slash = rest.indexOf(QLatin1Char('/'));
  QString authority = slash < 0 ? rest : rest.left(slash);
  const QString path = slash < 0 ? QString() : rest.mid(slash);
  // User info never names the peer.
  if (authority.contains(QLatin1Char('@'))) authority = authority.section(QLatin1Char('@'), -1);
  // Decoding follows the split, so an encoded slash or question mark stays inside its part instead
  // of starting a new one.
  auto decode = [](const QString& part) { return QUrl::fromPercentEncoding(part.toUtf8()); };
  ParsedLink link{text.left(colon).toLower(), decode(authority), decode(path), {}};
  QUrlQuery items(query);
  link.query = items.queryItems(QUrl::FullyDecoded);
  // Every decoded part must be UTF-8 text without control characters.
  QString decoded = link.authority + link.path;
  for (const auto& [name, value] : link.query) decoded += name + value;
  // The raw test at the top cannot see a control character written as %0A, so the decoded text is
  // tested as well.
  if (hasControl(decoded)) return tl::unexpected(QStringLiteral("not text"));
  return link;
}

// Has three outcomes: nullopt when the link asks for no known action, an empty list when it has
// neither authority nor path, and otherwise a command, an id and options. Authority "connection"
// with path "/new/123" and a relay item gives --connect 123 --relay.
std::optional<QStringList> urlLinkToCmdArgs(const ParsedLink& uri) {
  const QString& authority = uri.authority;
  const QString& path = uri.path;
  std::optional<QString> command, id;
  if (authority.isEmpty() && QString(path).remove(QLatin1Char('/')).isEmpty()) return QStringList();
  if (authority == QLatin1String("connection") && path.startsWith(QLatin1String("/new/"))) {
    command = QStringLiteral("--connect");
    id = path.mid(5);
  } else if (authority == QLatin1String("config")) {
    return std::nullopt;
  } else if (authority == QLatin1String("password")) {
  } else if (commandWords().contains(authority)) {
    command = QStringLiteral("--") + authority;
    if (path.size() >= 2) id = path.mid(1);
  } else if (authority.size() < 3) {
  } else if (path.size() < 2 || path == QLatin1String("/r") || path.startsWith(QLatin1String("/r@"))) {
    command = QStringLiteral("--connect");
    // Here the authority is itself the id. "123456" and "123456/" both give 123456, while "/r" and
    // "/r@host" stay part of it, as in 123456/r; another path leaves the command unset, which
    // refuses the link.
    id = authority + (path.size() >= 2 ? path : QString());
  }
  std::map<QString, QString> query;
  // Names match in any case, and of a repeated name the last value counts.
  for (const auto& [name, value] : uri.query) query[name.toLower()] = value;
  // The key travels inside the id, as in 123?key=abc, because the argument list has no option for
  // it.
  if (id && query.count(QStringLiteral("key"))) *id += QStringLiteral("?key=") + query[QStringLiteral("key")];
  if (!command || !id) return std::nullopt;
  // An id that reads as an option would change what the arguments ask for.
  if (id->isEmpty() || id->startsWith(QLatin1Char('-'))) return std::nullopt;
  QStringList args{*command, *id};
  if (query.count(QStringLiteral("password")))
    args << QStringLiteral("--password") << query[QStringLiteral("password")];
  if (query.count(QStringLiteral("switch_uuid"))) {
    args << QStringLiteral("--switch_uuid") << query[QStringLiteral("switch_uuid")];
  }
  if (query.count(QStringLiteral("relay"))) args << QStringLiteral("--relay");
  return args;
}

QString uriScheme(WindowContext& ctx) {
  try {
    const QString prefix = ctx.bind().mainUriPrefixSync();
    return prefix.section(QStringLiteral("://"), 0, 0);
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "Failed to read the link prefix:" << e.what();
    return {};
  }
}

// Answers whether a link or argument list was taken, not whether its session opened; that happens
// later and a failure only reaches the log. Given both, cmdArgs wins over uriString.
bool handleUriLink(WindowContext& ctx, const UriLink& link) {
  const QString scheme = uriScheme(ctx);
  auto fromText = [&](const QString& text) -> std::optional<QStringList> {
    const auto url = parseLink(text, scheme);
    if (!url) {
      qCDebug(lcSession).noquote() << "Refused link" << linkForLog(text) << ":" << url.error();
      return std::nullopt;
    }
    qCDebug(lcSession).noquote() << "Link:" << linkForLog(text);
    return urlLinkToCmdArgs(*url);
  };
  std::optional<QStringList> args;
  if (!link.cmdArgs.isEmpty()) {
    const QString first = link.cmdArgs.first();
    // A link given as the first argument is parsed like one from the system, and the arguments
    // after it are ignored. With no known scheme, the arguments are read as options.
    if (!scheme.isEmpty() && first.startsWith(scheme + QStringLiteral("://"), Qt::CaseInsensitive)) {
      args = fromText(first);
    } else {
      args = link.cmdArgs;
    }
  } else if (link.uriString) {
    args = fromText(*link.uriString);
  }
  if (!args) return false;
  if (args->isEmpty()) {
    ctx.winManager().windowOnTop(std::nullopt);
    return true;
  }
  LinkRequest r;
  r.quickSupport = link.quickSupport;
  static const std::map<QString, LinkKind> kinds = {
      {"--connect", LinkKind::remoteDesktop},      {"--play", LinkKind::remoteDesktop},
      {"--file-transfer", LinkKind::fileTransfer}, {"--view-camera", LinkKind::viewCamera},
      {"--port-forward", LinkKind::portForward},   {"--rdp", LinkKind::rdp},
      {"--terminal", LinkKind::terminal},          {"--terminal-admin", LinkKind::terminal}};
  const QStringList& a = *args;
  for (int i = 0; i < a.size(); ++i) {
    const QString& item = a[i];
    // An option that takes a value and stands last has none: it is ignored.
    const bool hasValue = i + 1 < a.size();
    if (auto kind = kinds.find(item); kind != kinds.end()) {
      if (!hasValue) continue;
      r.kind = kind->second;
      r.terminalAdmin = item == QLatin1String("--terminal-admin");
      // Stepping over the value keeps it from being read as an option. For --terminal-admin "12
      // 34" --relay, the id becomes 1234 and the next item read is --relay; a later command would
      // replace this one.
      r.id = removeSpaces(a[++i]);
    } else if (item == QLatin1String("--password")) {
      if (hasValue) r.password = a[++i];
    } else if (item == QLatin1String("--switch_uuid")) {
      if (hasValue) r.switchUuid = a[++i];
    } else if (item == QLatin1String("--relay")) {
      r.forceRelay = true;
    }
  }
  if (r.kind == LinkKind::none || r.id.isEmpty()) return false;
  // The request is copied into the callback because it runs after this function has returned. With
  // the window manager as context, the callback is dropped if that object goes first.
  QTimer::singleShot(0, &ctx.winManager(), [&ctx, r] { openLink(ctx, r); });
  return true;
}

QCoro::Task<bool> initUniLinks(WindowContext& ctx) {
  try {
    const std::optional<QString> link = co_await utils::DeepLinks::of(ctx).initialLink();
    qCDebug(lcSession).noquote() << "initialLink:" << (link ? linkForLog(*link) : QStringLiteral("null"));
    if (!link || link->isEmpty()) co_return false;
    co_return handleUriLink(ctx, {.uriString = *link});
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "Failed to handle the initial link:" << e.what();
    co_return false;
  }
}

// The returned object is the receiver of both connections, so the caller must keep it for as long
// as links are wanted; destroying it ends them. It must not outlive ctx, which the handler refers
// to.
std::unique_ptr<QObject> listenUniLinks(WindowContext& ctx, bool handleByUi) {
  auto subscription = std::make_unique<QObject>();
  utils::DeepLinks& links = utils::DeepLinks::of(ctx);
  QObject::connect(
      &links, &utils::DeepLinks::received, subscription.get(), [&ctx, handleByUi](const QString& link) {
        if (appNameOrEmpty(ctx) != kAppNameTechnician) {
          qCDebug(lcSession).noquote() << "uni links:" << linkForLog(link) << "handleByUi:" << handleByUi;
        }
        if (link.isNull()) {
          qCDebug(lcSession).noquote() << "uni links: the system delivered no link";
          return;
        }
        if (handleByUi) {
          handleUriLink(ctx, {.uriString = link});
          return;
        }
        // The core is handed only what this window would accept as a link.
        const auto parsed = parseLink(link, uriScheme(ctx));
        if (!parsed) {
          qCDebug(lcSession).noquote() << "Refused link" << linkForLog(link) << ":" << parsed.error();
          return;
        }
        ctx.scope().start([&] { return ctx.bind().sendUrlScheme(link); }, "Links", "send_url_scheme");
      });
  QObject::connect(&links, &utils::DeepLinks::failed, subscription.get(),
                   [](const QString& error) { qCDebug(lcSession).noquote() << "uni links error:" << error; });
  // Comes after the connections, so a link delivered as soon as listening starts finds its
  // handler.
  links.listen();
  return subscription;
}

void setEnvTerminalAdmin(WindowContext& ctx) {
  setTerminalAdmin(ctx, true);
}

namespace {

// Kept by the main window for its life: dropping the timer would cancel it.
struct UpdateCheck {
  models::Timer ask;
};

}  // namespace

// The core's answer arrives as an event rather than as the result of the call, so the handler is
// registered before the timer that asks.
void checkUpdate(WindowContext& ctx) {
  if (isCustomClient(ctx)) return;
  const QString name = QStringLiteral("check_software_update_finish");
  ctx.platformFFI().registerEventHandler(
      name, name,
      [&ctx](const QJsonObject& event) -> QCoro::Task<void> {
        const QJsonValue url = event.value(QLatin1String("url"));
        if (url.isString()) ctx.stateGlobal().updateUrl = url.toString();
        co_return;
      },
      true);
  auto check = std::make_shared<UpdateCheck>();
  check->ask = ctx.clock().oneShot(std::chrono::seconds(1), [&ctx] {
    ctx.scope().start([&ctx]() -> QCoro::Task<void> { co_await ctx.bind().mainGetSoftwareUpdateUrl(); },
                      "Update", "main_get_software_update_url");
  });
  ctx.container().put(std::move(check));
}

namespace {

bool isAscii(QStringView s) {
  for (QChar c : s)
    if (c.unicode() >= 0x80) return false;
  return true;
}

// Whether `field` holds the lower-case `text` in any case. With both in ASCII,
// folding ASCII letters is all the full case folding would do, at a fraction of
// its cost; a character beyond ASCII may fold to an ASCII letter, so such
// fields take the full search.
bool holdsIgnoringCase(const QString& field, const QString& text, bool asciiText) {
  if (!asciiText || !isAscii(field)) return field.contains(text, Qt::CaseInsensitive);
  const QChar* h = field.constData();
  const QChar* n = text.constData();
  const qsizetype m = text.size();
  // The bound keeps h[i + k] inside the field, and a text longer than the field never enters the
  // loop. In "Office-PC" the text "ce-p" matches at 4, where P (80) folds to 112.
  for (qsizetype i = 0; i + m <= field.size(); ++i) {
    qsizetype k = 0;
    while (k < m) {
      const char16_t c = h[i + k].unicode();
      // Only the field's letter is folded, so the text must already be in lower case; matchPeer
      // sees to that.
      if ((c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c) != n[k].unicode()) break;
      ++k;
    }
    if (k == m) return true;
  }
  return false;
}

}  // namespace

bool matchPeer(const QString& text, const models::Peer& peer, models::PeerTabIndex tab) {
  if (text.isEmpty()) return true;
  // The text is taken as typed: one the fields' lower case cannot hold matches nothing. Else the
  // fields are compared without a lower-cased copy of each.
  if (!text.isLower()) return false;
  const bool ascii = isAscii(text);
  for (const QString* field : {&peer.id, &peer.hostname, &peer.username, &peer.alias}) {
    if (holdsIgnoringCase(*field, text, ascii)) return true;
  }
  // The note counts only on the ab and group tabs; elsewhere a peer whose note alone holds the
  // text is not found.
  return (tab == models::PeerTabIndex::ab || tab == models::PeerTabIndex::group) &&
         holdsIgnoringCase(peer.note, text, ascii);
}

}  // namespace app::common
