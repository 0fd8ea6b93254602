// What the API server answers the address-book pulls, one reader per first
// byte: a list answer under each status, a page of book peers, a book's tags,
// the shared-book profiles, the legacy book and its push form, and the book
// cache as written and read back.
// None may crash; what a reader keeps must keep the form it promises.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <cstdlib>

#include "session/ab_model.h"
#include "session/account_lists.h"

using namespace app::models;

namespace {

QJsonDocument json(const QByteArray& bytes) {
  return QJsonDocument::fromJson(bytes);
}

void listAnswer(const QByteArray& bytes, int status) {
  try {
    const QJsonObject answer = decodeRespMap(QString::fromUtf8(bytes), status);
    if (status != 200 || answer.contains(QLatin1String("error"))) std::abort();
  } catch (const ListRequestError& e) {
    if (e.status != status) std::abort();
  }
}

void peerPage(const QByteArray& bytes) {
  PeerCollector read;
  for (const QJsonValue& item : json(bytes).object().value(QLatin1String("data")).toArray()) read.take(item);
  QSet<QString> ids;
  for (const Peer& p : read.peers) {
    if (p.online || ids.contains(p.id)) std::abort();  // one record per id, never online
    ids.insert(p.id);
  }
}

void tags(const QByteArray& bytes) {
  const AbTags read = readAbTags(json(bytes).array());
  for (auto it = read.colours.begin(); it != read.colours.end(); ++it)
    if (!read.tags.contains(it.key())) std::abort();
}

void profiles(const QByteArray& bytes) {
  for (const QJsonValue& item : json(bytes).array()) (void)readAbProfile(item.toObject());
}

bool same(const LegacyBook& a, const LegacyBook& b) {
  return a.tags == b.tags && a.peers == b.peers && a.tagColors == b.tagColors;
}

LegacyBook pushedAndRead(const LegacyBook& book) {
  return readLegacyAb({{"data", legacyAbText(book.tags, book.peers, book.tagColors)}});
}

void legacy(const QByteArray& bytes) {
  // The push form keeps what the book shows, so what it reads back from its
  // own push must read back the same way again.
  const LegacyBook once = pushedAndRead(readLegacyAb(json(bytes).object()));
  if (!same(pushedAndRead(once), once)) std::abort();
}

void cacheRoundTrip(const QByteArray& bytes) {
  // The cache text as written must read back as the books it was written from.
  const auto books = readAddressBookCache(json(bytes).object());
  QStringList entries;
  for (const auto& [name, book] : books)
    entries << abCacheEntry(name, book.guid, book.tags, book.peers, book.tagColors, true);
  const auto again = readAddressBookCache(json(abCacheText(QStringLiteral("h"), entries).toUtf8()).object());
  if (again.size() != books.size()) std::abort();
  for (size_t i = 0; i < books.size(); ++i) {
    const auto& [name, book] = books[i];
    const auto& [name2, book2] = again[i];
    if (name != name2 || book.guid != book2.guid || book.tags != book2.tags ||
        book.tagColors != book2.tagColors || book.peers.size() != book2.peers.size())
      std::abort();
    for (size_t k = 0; k < book.peers.size(); ++k) {
      const Peer &a = book.peers[k], &b = book2.peers[k];
      if (a.id != b.id || a.username != b.username || a.hostname != b.hostname || a.platform != b.platform ||
          a.alias != b.alias || a.tags != b.tags || a.hash != b.hash)
        std::abort();
    }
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
  switch (data[0] % 8) {
    case 0:
      listAnswer(bytes, 200);
      break;
    case 1:
      listAnswer(bytes, data[0] % 16 < 8 ? 401 : 502);
      break;
    case 2:
      peerPage(bytes);
      break;
    case 3:
      tags(bytes);
      break;
    case 4:
      profiles(bytes);
      break;
    case 5:
      legacy(bytes);
      break;
    default:
      cacheRoundTrip(bytes);
  }
  return 0;
}
