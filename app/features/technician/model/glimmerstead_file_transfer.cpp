/*
 * Turns a remote window's request into an open File Transfer or file-drop window. Both coroutines
 * follow one chain: check the session and the request's shape, normalise the peer ID, find its
 * single record in the device list, ask the API for a launch URL, cut that into a grant, and pass
 * the grant to a function of FileTransferWindows. Each step needs the result of the one before, so
 * the first failure ends the chain. Refusals met on the way return a message directly, and
 * exceptions thrown inside the try block become a message in the handlers at its end.
 */
#include "features/technician/model/glimmerstead_file_transfer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <stdexcept>

#include "core/consts.h"
#include "core/window_context.h"
#include "session/dropped_entries.h"
#include "session/glimmerstead_api.h"
#include "session/launch_url.h"
#include "session/multi_window_manager.h"

namespace app::technician {

namespace {

using models::GlimmersteadError;

const QString kSignInToTransfer = QStringLiteral("Sign in to Viewer again to transfer files.");
const QString kOpenFromList = QStringLiteral("Open this computer from the computer list.");

QVariantMap transferMessage(const QString& text) {
  return {{QStringLiteral("message"), text}};
}

QVariantMap transferOpened() {
  return {{QStringLiteral("opened"), true}};
}

// Looks at the stored type, not at what could be converted, so that a request of another kind is
// refused instead of being read as an empty map.
bool isRequestMap(const QVariant& v) {
  return v.typeId() == QMetaType::QVariantMap || v.typeId() == QMetaType::QVariantHash;
}

// Strict on purpose: QVariant would also turn a number such as 123456 into text, and that is
// refused here.
bool isRequestText(const QVariant& v) {
  return v.typeId() == QMetaType::QString;
}

// The one fleet computer of the peer ID; none for none or several.
QCoro::Task<std::optional<QJsonObject>> onlyComputerOf(models::GlimmersteadApi& api, const QString& peerId) {
  const QString path = QStringLiteral("/api/devices");
  const QJsonObject inventory = co_await api.request(path);
  std::optional<QJsonObject> found;
  int matches = 0;
  for (const QJsonValue& d : inventory.value(QLatin1String("devices")).toArray()) {
    // Compared as JSON values, so a record whose velmoranId is a number does not match, even when
    // its digits equal the peer ID.
    if (d.toObject().value(QLatin1String("velmoranId")) != QJsonValue(peerId)) continue;
    ++matches;
    found = d.toObject();
  }
  // The loop keeps the last match but counts them all. With two records of the same ID, matches is
  // 2 and the result is none, so a connection is not made to whichever record came last.
  if (matches != 1) co_return std::nullopt;
  co_return found;
}

// The id may be text or a number: "a7" stays "a7" and 42 becomes "42". A missing id gives empty
// text.
QString computerIdOf(const QJsonObject& computer) {
  const QJsonValue id = computer.value(QLatin1String("id"));
  return id.isString() ? id.toString() : id.toVariant().toString();
}

// A refusal of the window opener: this Mac's own Host keeps its own text.
std::optional<QString> openerRefusal(const runner::Reply& reply) {
  if (reply) return std::nullopt;
  if (reply.error().code == QLatin1String("local_host")) return reply.error().message;
  // This text does not reach the user: both callers catch it as std::exception and answer with
  // their own fixed sentence.
  throw std::runtime_error(reply.error().message.toStdString());
}

}  // namespace

// Both functions hold ctx by reference, so the window context must outlive the returned object and
// every copy of it.
FileTransferWindows FileTransferWindows::of(WindowContext& ctx) {
  FileTransferWindows w;
  w.fileTransfer = [&ctx](QString target, QString password) {
    utils::NewSessionOptions options;
    options.password = std::move(password);
    return ctx.winManager().newFileTransfer(std::move(target), std::move(options));
  };
  w.fileDrop = [&ctx](QString target, QString password, QStringList paths) {
    return ctx.winManager().newFileDrop(std::move(target), std::move(password), std::move(paths));
  };
  return w;
}

// None for a launch URL that does not parse and for one with a missing or empty password. Should a
// name occur more than once, the last pair visited wins.
std::optional<FileTransferGrant> fileTransferGrant(const QString& launchUrl, const QString& peerId) {
  const std::optional<models::LaunchUrlParts> parts = models::launchUrlParts(launchUrl);
  if (!parts) return std::nullopt;
  QString password, key;
  for (const auto& [name, value] : parts->query) {
    if (name == QLatin1String("password")) password = value;
    if (name == QLatin1String("key")) key = value;
  }
  if (password.isEmpty()) return std::nullopt;
  // For peer ID 123456789 and key abc this is "123456789", then the relay path, then "?key=abc". A
  // missing key is no failure: the target then ends in "?key=".
  return FileTransferGrant{peerId + models::relayPath() + QStringLiteral("?key=") + key, password};
}

// The arguments are taken by value, so the coroutine frame owns them across its waits; the shared
// pointer keeps the API object alive until the answer is ready.
QCoro::Task<QVariantMap> glimmersteadOpenFileTransfer(std::shared_ptr<models::GlimmersteadApi> api,
                                                      QVariant request, FileTransferWindows windows) {
  if (!api || !api->hasSession()) co_return transferMessage(kSignInToTransfer);
  // Anything but a map is read as an empty one, which lets the peer be looked up before the single
  // shape check below.
  const QVariantMap map = isRequestMap(request) ? request.toMap() : QVariantMap();
  const QVariant peer = map.value(QStringLiteral("peer"));
  if (!isRequestMap(request) || !isRequestText(peer)) co_return transferMessage(kOpenFromList);
  const QString peerId = models::glimmersteadPeerId(peer.toString());
  if (peerId.isEmpty()) co_return transferMessage(kOpenFromList);
  try {
    const std::optional<QJsonObject> computer = co_await onlyComputerOf(*api, peerId);
    if (!computer)
      co_return transferMessage(
          QStringLiteral("File Transfer is unavailable for this connection. Open it from the computer list, "
                         "or use copy and paste within the desktop session."));
    const QString deviceId = computerIdOf(*computer);
    const QString launchUrl = co_await api->connect(deviceId, peerId, true);
    const std::optional<FileTransferGrant> grant = fileTransferGrant(launchUrl, peerId);
    // None can also mean that the URL did not parse. Thrown instead of answered here, so the user
    // gets the general sentence of the last handler.
    if (!grant) throw std::runtime_error("the launch URL carries no password");
    const runner::Reply opened = co_await windows.fileTransfer(grant->target, grant->password);
    if (const std::optional<QString> refused = openerRefusal(opened)) co_return transferMessage(*refused);
    co_return transferOpened();
  } catch (const GlimmersteadError& e) {
    co_return transferMessage(e.message);
  } catch (const std::exception&) {
    co_return transferMessage(
        QStringLiteral("Could not open File Transfer. Try again from the computer list."));
  }
}

// Follows the same chain as glimmersteadOpenFileTransfer, with the dropped paths checked first and
// their list handed on to the window.
QCoro::Task<QVariantMap> glimmersteadOpenFileDrop(std::shared_ptr<models::GlimmersteadApi> api,
                                                  QVariant request, FileTransferWindows windows) {
  if (!api || !api->hasSession()) co_return transferMessage(kSignInToTransfer);
  const QVariantMap map = isRequestMap(request) ? request.toMap() : QVariantMap();
  const QVariant peer = map.value(QStringLiteral("peer"));
  const QVariant pathsValue = map.value(QStringLiteral("paths"));
  const bool isList =
      pathsValue.typeId() == QMetaType::QVariantList || pathsValue.typeId() == QMetaType::QStringList;
  QStringList paths;
  // Starts false for a value that is no list, so a missing "paths" entry is refused below together
  // with non-text elements.
  bool allTexts = isList;
  for (const QVariant& p : isList ? pathsValue.toList() : QVariantList()) {
    if (!isRequestText(p)) allTexts = false;
    // Repeated paths are dropped and the first order is kept: a, b, a becomes a, b. Text made from
    // a non-text element may land here too, but allTexts is false by then and the list goes
    // unused.
    if (!paths.contains(p.toString())) paths << p.toString();
  }
  if (!isRequestMap(request) || !isRequestText(peer) || !allTexts)
    co_return transferMessage(QStringLiteral("The dropped files could not be opened."));
  const QString peerId = models::glimmersteadPeerId(peer.toString());
  if (peerId.isEmpty()) co_return transferMessage(kOpenFromList);
  // The entries are examined before the first network request. The result is discarded, so the
  // call matters only if it throws, and then no launch URL has been asked for.
  try {
    (void)models::glimmersteadDroppedEntries(paths);
    const std::optional<QJsonObject> computer = co_await onlyComputerOf(*api, peerId);
    if (!computer)
      co_return transferMessage(QStringLiteral("Access to this computer is no longer available."));
    const QString deviceId = computerIdOf(*computer);
    const QString launchUrl = co_await api->connect(deviceId, peerId, true);
    const std::optional<FileTransferGrant> grant = fileTransferGrant(launchUrl, peerId);
    if (!grant) throw std::runtime_error("the launch URL carries no password");
    const runner::Reply opened = co_await windows.fileDrop(grant->target, grant->password, paths);
    if (const std::optional<QString> refused = openerRefusal(opened)) co_return transferMessage(*refused);
    co_return transferOpened();
  } catch (const GlimmersteadError& e) {
    co_return transferMessage(e.message);
  } catch (const std::exception&) {
    co_return transferMessage(
        QStringLiteral("Could not open these files for transfer. Try again from the computer list."));
  }
}

}  // namespace app::technician
