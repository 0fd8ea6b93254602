/*
 * Reads server settings from pasted text, checks them and stores them through the core, next to
 * smaller calls for the service switch, the permission prompt and the printer list. An import goes
 * from importConfig through ServerConfig::decode to importInBackground, which awaits
 * setServerConfig and shows the outcome. setServerConfig cleans the texts, fills the form, tests
 * the servers and then writes the options one after another. No state is kept here: settings live
 * in the core behind ctx.bind().
 */
#include "kit/server_config.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLineEdit>
#include <algorithm>
#include <exception>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "kit/log.h"
#include "kit/translate.h"
#include "kit/widgets/overlay.h"

#include <window_port/window_port.h>

namespace app::common {
namespace {

// Valid JSON that is not an object, such as a list, gives none just like broken text, so callers
// have one failure to handle.
std::optional<QJsonObject> jsonObject(const QByteArray& bytes) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

std::optional<QByteArray> fromBase64(const QByteArray& text) {
  // The alphabets differ in "+" and "/" against "-" and "_". Without the abort flag Qt skips
  // characters it does not know, so the first pass would return garbled bytes and the URL alphabet
  // would not get its turn.
  for (auto alphabet : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
    auto decoded = QByteArray::fromBase64Encoding(text, alphabet | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded) return *decoded;
  }
  return std::nullopt;
}

// A server as typed: surrounding blanks and one trailing "/" go.
QString cleanServer(const QString& text) {
  // " host.example/ " becomes "host.example". Trimming comes first, because a blank after the
  // slash would hide it from endsWith.
  QString server = text.trimmed();
  if (server.endsWith(QLatin1Char('/'))) server.chop(1);
  return server;
}

void showToastTranslated(WindowContext& ctx, const char* text) {
  showToast(ctx, translate(ctx, QString::fromLatin1(text)));
}

// The core's verdict on a server, translated; empty when it is usable.
QCoro::Task<QString> testServer(WindowContext& ctx, QString server) {
  const QString answer = co_await ctx.bind().mainTestIfValidServer(server, true);
  co_return answer.isEmpty() ? QString() : translate(ctx, answer);
}

QCoro::Task<void> importInBackground(WindowContext& ctx, std::optional<ServerConfigFields> fields,
                                     std::shared_ptr<ServerConfigErrors> errors, ServerConfig config) {
  bool saved = false;
  try {
    saved = co_await setServerConfig(ctx, std::move(fields), std::move(errors), std::move(config));
  } catch (const std::exception& e) {
    // An exception counts as not saved, so the user still gets a notice.
    qCWarning(lcKit).noquote() << "[Server Config] import failed: " + QString::fromUtf8(e.what());
  }
  showToastTranslated(ctx,
                      saved ? "Import server configuration successfully" : "Invalid server configuration");
}

}  // namespace

std::optional<ServerConfig> ServerConfig::decode(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // Plain JSON is tried before the reversed form. For example "=03e" is not JSON; reversed it is
  // "e30=", which decodes to "{}" and gives a config with four empty texts.
  auto object = jsonObject(bytes);
  if (!object) {
    QByteArray reversed = bytes;
    std::reverse(reversed.begin(), reversed.end());
    if (auto decoded = fromBase64(reversed)) object = jsonObject(*decoded);
  }
  if (!object) return std::nullopt;
  ServerConfig config;
  for (auto [member, value] : {std::pair{"host", &config.idServer}, std::pair{"relay", &config.relayServer},
                               std::pair{"api", &config.apiServer}, std::pair{"key", &config.key}}) {
    const QJsonValue field = object->value(QLatin1String(member));
    if (field.isUndefined() || field.isNull()) continue;
    // One member of another type rejects the whole text: {"host":"a","key":5} gives none, while
    // {"host":"a","key":null} gives host "a" and an empty key.
    if (!field.isString()) return std::nullopt;
    *value = field.toString();
  }
  return config;
}

QCoro::Task<bool> setServerConfig(WindowContext& ctx, std::optional<ServerConfigFields> fields,
                                  std::shared_ptr<ServerConfigErrors> errors, ServerConfig config) {
  // Callers may pass no error texts; a throwaway set lets the checks below write to them without
  // testing for null.
  if (!errors) errors = std::make_shared<ServerConfigErrors>();
  config.idServer = cleanServer(config.idServer);
  config.relayServer = cleanServer(config.relayServer);
  config.apiServer = cleanServer(config.apiServer);
  config.key = config.key.trimmed();
  // The form gets the cleaned texts before the checks, so after a refusal it shows exactly what
  // was tested.
  if (fields) {
    const std::array<const QString*, 4> values{&config.idServer, &config.relayServer, &config.apiServer,
                                               &config.key};
    for (std::size_t i = 0; i < values.size(); ++i)
      if ((*fields)[i]) (*fields)[i]->setText(*values[i]);
  }

  if (!config.idServer.isEmpty()) {
    // Assigning the verdict also clears an older message once the server passes. The first refusal
    // ends the call, so the relay server is not tested after a bad ID server.
    errors->idServer = co_await testServer(ctx, config.idServer);
    if (!errors->idServer.value().isEmpty()) co_return false;
  }
  if (!config.relayServer.isEmpty()) {
    errors->relayServer = co_await testServer(ctx, config.relayServer);
    if (!errors->relayServer.value().isEmpty()) co_return false;
  }
  if (!config.apiServer.isEmpty() && !config.apiServer.startsWith(QLatin1String("http://")) &&
      !config.apiServer.startsWith(QLatin1String("https://"))) {
    errors->apiServer = translate(ctx, QStringLiteral("API Server")) + QStringLiteral(": ") +
                        translate(ctx, QStringLiteral("invalid_http"));
    co_return false;
  }

  auto& bind = ctx.bind();
  // Must be read before the options are written, since afterwards the old address can no longer be
  // asked for. The comparison below uses two answers of this same call, not the typed text.
  const QString oldApiServer = co_await bind.mainGetApiServer();
  co_await bind.mainSetOption(QStringLiteral("custom-rendezvous-server"), config.idServer);
  co_await bind.mainSetOption(QStringLiteral("relay-server"), config.relayServer);
  co_await bind.mainSetOption(QStringLiteral("api-server"), config.apiServer);
  co_await bind.mainSetOption(QStringLiteral("key"), config.key);
  const QString newApiServer = co_await bind.mainGetApiServer();

  auto* account = ctx.container().find<SignedInAccount>();
  // The old address is handed over because the stored options already name the new server. Without
  // a registered account, or with an empty user name, there is nobody to sign out.
  if (!oldApiServer.isEmpty() && oldApiServer != newApiServer && account && !account->userName().isEmpty())
    ctx.scope().start([&] { return account->logOut(oldApiServer); }, "Server Config",
                      "sign-out from the old server");
  co_return true;
}

std::optional<ServerConfig> importConfig(WindowContext& ctx, std::optional<ServerConfigFields> fields,
                                         std::shared_ptr<ServerConfigErrors> errors,
                                         const std::optional<QString>& text) {
  const QString trimmed = text ? text->trimmed() : QString();
  if (trimmed.isEmpty()) {
    showToastTranslated(ctx, "Clipboard is empty");
    return std::nullopt;
  }
  auto config = ServerConfig::decode(trimmed);
  if (!config) {
    showToastTranslated(ctx, "Invalid server configuration");
    return std::nullopt;
  }
  // setServerConfig accepts an empty ID server, an import does not. The decoded settings are still
  // returned, so a returned value does not mean that anything was saved.
  if (config->idServer.isEmpty()) {
    showToastTranslated(ctx, "Invalid server configuration");
    return config;
  }
  // The result is returned without waiting for the save; importInBackground reports that later.
  ctx.scope().start([&] { return importInBackground(ctx, std::move(fields), std::move(errors), *config); },
                    "Server Config", "import");
  return config;
}

QMap<QString, QString> getHttpHeaders(WindowContext& ctx) {
  // The entry exists even when the token is empty; its value is then "Bearer " with nothing after
  // it.
  return {{QStringLiteral("Authorization"),
           QStringLiteral("Bearer ") + ctx.bind().mainGetLocalOption(QStringLiteral("access_token"))}};
}

QCoro::Task<void> start_service(WindowContext& ctx, bool start) {
  if (ctx.bind().mainIsInstalled()) {
    const bool granted = co_await callMainCheckSuperUserPermission(ctx);
    if (!granted) co_return;
  }
  // The option has the opposite sense: start = true stores false. The write is started in the
  // window's scope and not awaited here, so this coroutine can end before it is stored.
  ctx.scope().start([&] { return mainSetBoolOption(ctx, QStringLiteral("stop-service"), !start); },
                    "Server Config", "stop-service");
}

QCoro::Task<bool> callMainCheckSuperUserPermission(WindowContext& ctx) {
  const bool granted = co_await ctx.bind().mainCheckSuperUserPermission();
  // The window is shown after a refusal too. Failing to show it is logged and leaves the answer
  // unchanged.
  if (auto* host = ctx.host()) {
    if (auto shown = host->show(ctx.windowId()); !shown)
      qCWarning(lcKit).noquote() << "[Server Config] failed to show the window: " + shown.error().message;
  }
  co_return granted;
}

QStringList getPrinterNames(WindowContext& ctx) {
  const QString answer = ctx.bind().mainGetPrinterNames();
  // An empty answer means no printers and is kept apart from a parse failure, which is logged.
  if (answer.isEmpty()) return {};
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) {
    const QString reason =
        error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a list");
    qCDebug(lcKit).noquote() << "failed to parse printer names, err: " + reason;
    return {};
  }
  const QString ownPrinter = appName(ctx) + QStringLiteral(" Printer");
  QStringList names;
  for (const QJsonValue& item : doc.array()) {
    // Items that are not strings are turned into text instead of being dropped: 1 becomes "1",
    // null becomes "null", and lists or objects become compact JSON.
    QString name;
    if (item.isString())
      name = item.toString();
    else if (item.isDouble())
      name = QString::number(item.toDouble());
    else if (item.isBool())
      name = item.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    else if (item.isNull())
      name = QStringLiteral("null");
    else
      name =
          QString::fromUtf8(item.isArray() ? QJsonDocument(item.toArray()).toJson(QJsonDocument::Compact)
                                           : QJsonDocument(item.toObject()).toJson(QJsonDocument::Compact));
    if (name != ownPrinter) names.push_back(name);
  }
  return names;
}

}  // namespace app::common
