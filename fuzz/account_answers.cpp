// What the account and audit servers send, one reader per first byte: peer
// lists and records, user records, peer texts, Retry-After, the sign-in
// cookie, launch URLs, the audit record's id, a session's cached record and
// the core's caches of address books and groups.
// None may crash; what a reader accepts must keep the form it promises.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>
#include <cstdlib>
#include <stdexcept>

#include "core/consts.h"
#include "session/audit_note.h"
#include "session/cached_peer_data.h"
#include "session/glimmerstead_api.h"
#include "session/launch_url.h"
#include "session/peer_tab_model.h"
#include "session/user_model.h"

using namespace app;
using namespace app::models;

namespace {

bool onlyDigits(const QString& s) {
  for (QChar c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

void peerList(const QByteArray& bytes) {
  const qsizetype cut = bytes.indexOf('\n');
  Peers peers(QStringLiteral("fuzz"), QStringLiteral("load_fuzz_peers"));
  peers.load(QString::fromUtf8(bytes.left(cut)), cut < 0 ? QString() : QString::fromUtf8(bytes.mid(cut + 1)));
  for (const Peer& p : peers.peers())
    if (p.online) std::abort();  // presence never comes from the list
}

void userRecord(const QByteArray& bytes) {
  try {
    const UserPayload user = UserPayload::fromJson(QJsonDocument::fromJson(bytes).object());
    (void)user.toJson();
  } catch (const std::runtime_error&) {
  }
}

void peerText(const QByteArray& bytes) {
  const QString id = glimmersteadPeerId(QString::fromUtf8(bytes));
  if (!id.isEmpty() && (id.size() < 6 || id.size() > 16 || !onlyDigits(id))) std::abort();
}

void retryAfter(const QByteArray& bytes) {
  if (auto seconds = retryAfterSeconds(bytes); seconds && (*seconds < 1 || *seconds > 60)) std::abort();
}

void cookie(const QByteArray& bytes) {
  const auto token = sessionTokenOf(bytes);
  if (!token) return;
  if (!token->startsWith(kSessionTokenPrefix) || token->size() == kSessionTokenPrefix.size()) std::abort();
  for (QChar c : *token)
    if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'_' && c != u'-') std::abort();
}

void launchUrl(const QByteArray& bytes, bool files) {
  const QString url = QString::fromUtf8(bytes);
  if (!launchUrlFits(url, QStringLiteral("123456789"), files)) return;
  if (url.contains(u'#') || !url.startsWith(QLatin1String("glimmersteadtechnician://"))) std::abort();
}

void auditGuid(const QByteArray& bytes) {
  try {
    (void)auditGuidOf(bytes);
  } catch (const std::runtime_error&) {
  }
}

void cachedPeer(const QByteArray& bytes) {
  const auto record = CachedPeerData::fromString(QString::fromUtf8(bytes));
  if (!record) return;
  const auto again = CachedPeerData::fromString(record->toString());
  if (!again || !(*again == *record)) std::abort();
}

void addressBooks(const QByteArray& bytes) {
  for (const auto& [name, book] : readAddressBookCache(QJsonDocument::fromJson(bytes).object()))
    if (name.isEmpty()) std::abort();  // a book without a name is never kept
}

void groups(const QByteArray& bytes) {
  try {
    (void)readGroupCache(QJsonDocument::fromJson(bytes).object());
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Refusals are logged; the log is not what is tested, and it slows every run.
  static const auto quiet =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  (void)quiet;
  if (size < 1) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  switch (data[0] % 11) {
    case 0:
      peerList(bytes);
      break;
    case 1:
      userRecord(bytes);
      break;
    case 2:
      peerText(bytes);
      break;
    case 3:
      retryAfter(bytes);
      break;
    case 4:
      cookie(bytes);
      break;
    case 5:
    case 6:
      launchUrl(bytes, data[0] % 11 == 6);
      break;
    case 7:
      auditGuid(bytes);
      break;
    case 8:
      cachedPeer(bytes);
      break;
    case 9:
      addressBooks(bytes);
      break;
    default:
      groups(bytes);
  }
  return 0;
}
