#include "session/ab_model.h"

#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/path_segment.h"
#include "core/window_context.h"
#include "kit/display.h"
#include "kit/toast.h"
#include "kit/translate.h"
#include "session/account_lists.h"
#include "session/log.h"
#include "session/peer_match.h"
#include "session/peer_tab_model.h"

namespace app::models {

namespace {

const QString kSortTags = QStringLiteral("sync-ab-tags");
const QString kIntersection = QStringLiteral("filter-ab-by-intersection");
const QString kSyncRecent = QStringLiteral("sync-ab-with-recent-sessions");
const QString kCurrentAbName = QStringLiteral("current-ab-name");

QString tx(WindowContext& ctx, const QString& key) {
  return common::translate(ctx, key);
}

QString compact(const QJsonValue& v) {
  if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
  return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
}

QJsonObject colourJson(const QMap<QString, qint64>& colours) {
  QJsonObject o;
  for (auto it = colours.begin(); it != colours.end(); ++it) o.insert(it.key(), double(it.value()));
  return o;
}

QMap<QString, qint64> readColours(const QJsonObject& o) {
  QMap<QString, qint64> colours;
  for (auto it = o.begin(); it != o.end(); ++it) {
    // Converting a number beyond 64 bits would be undefined.
    const double colour = it.value().toDouble();
    if (it.value().isDouble() && std::isfinite(colour) && std::fabs(colour) < 9.2e18)
      colours.insert(it.key(), qint64(colour));
  }
  return colours;
}

// The server's answer to an edit: none when it took it, else its error text.
std::optional<QString> actionError(const http::Response& response) {
  const QString body = http::decode_http_response(response);
  const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
  if (doc.isObject() && doc.object().contains(QLatin1String("error")))
    return jsonText(doc.object().value(QLatin1String("error")));
  if (response.status != 200) return QStringLiteral("HTTP %1 %2").arg(response.status).arg(body);
  return std::nullopt;
}

QString path(const char* prefix, const QString& guid) {
  return QString::fromLatin1(prefix) + pathSegment(guid);
}

// ---- the book kinds -----------------------------------------------------------

class DummyAb : public BaseAb {
 public:
  using BaseAb::BaseAb;
  QString name() const override { return kDummyAddressBook; }
  bool writable() const override { return false; }
  QCoro::Task<bool> pullAbImpl(bool) override { co_return false; }
  QCoro::Task<std::optional<QString>> addPeers(const std::vector<QJsonObject>&) override {
    co_return kDummyAddressBook;
  }
  QCoro::Task<bool> addTags(const QStringList&, const QMap<QString, qint64>&) override { co_return false; }
  QCoro::Task<void> syncFromRecent(const std::vector<Peer>&) override { co_return; }
  QCoro::Task<bool> deletePeers(const QStringList&) override { co_return false; }
  QCoro::Task<bool> updatePeer(const QString&, const QJsonObject&) override { co_return false; }
  QCoro::Task<bool> renameTag(const QString&, const QString&) override { co_return false; }
  QCoro::Task<bool> setTagColor(const QString&, qint64) override { co_return false; }
  QCoro::Task<bool> deleteTag(const QString&) override { co_return false; }
};

// A book of the current interface: each change is one request, then a pull.
class Ab : public BaseAb {
 public:
  Ab(AbModel& model, AbProfile profile, bool personal)
      : BaseAb(model), m_profile(std::move(profile)), m_personal(personal) {}
  QString name() const override { return m_personal ? kMyAddressBook : m_profile.name; }
  bool writable() const override { return m_personal || m_profile.rule == 2 || m_profile.rule == 3; }
  const AbProfile* profile() const override { return m_personal ? nullptr : &m_profile; }
  const QString& guid() const { return m_profile.guid; }
  void setSharedProfile(AbProfile profile) { m_profile = std::move(profile); }

  QCoro::Task<bool> pullAbImpl(bool quiet) override {
    WindowContext& ctx = m_model.ctx();
    PeerCollector read;
    QStringList readTags;
    QMap<QString, qint64> colours;
    try {
      QUrlQuery ab;
      ab.addQueryItem(QStringLiteral("ab"), m_profile.guid);
      co_await readPagedList(ctx, ListMethod::post, QStringLiteral("/api/ab/peers"),
                             ab.toString(QUrl::FullyEncoded),
                             [&](const QJsonValue& item) { read.take(item); });
      const QUrl url = co_await apiUrl(ctx, path("/api/ab/tags/", m_profile.guid));
      const http::Response response = co_await http::post(ctx, url, emptyBodyHeaders(ctx), QString(""));
      const QString body = http::decode_http_response(response);
      const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
      if (!doc.isArray()) (void)decodeRespMap(body, response.status);
      if (response.status != 200)
        throw ListRequestError(QStringLiteral("HTTP %1").arg(response.status), response.status);
      AbTags read = readAbTags(doc.array());
      readTags = std::move(read.tags);
      colours = std::move(read.colours);
    } catch (const ListRequestError& e) {
      failed(quiet, QString::fromUtf8(e.what()), e.status);
      co_return false;
    } catch (const std::exception& e) {
      failed(quiet, QString::fromUtf8(e.what()), std::nullopt);
      co_return false;
    }
    peers = std::move(read.peers);
    tags = readTags;
    tagColorMap = colours;
    co_return true;
  }

  QCoro::Task<std::optional<QString>> addPeers(const std::vector<QJsonObject>& maps) override {
    WindowContext& ctx = m_model.ctx();
    try {
      QSet<QString> held;
      for (const Peer& p : peers.value()) held.insert(p.id);
      for (QJsonObject map : maps) {
        const QString id = map.value(QLatin1String("id")).toString();
        if (held.contains(id)) continue;
        const int limit = m_model.maxPeersPerBook();
        if (limit > 0 && held.size() >= limit) co_return tx(ctx, QStringLiteral("exceed_max_devices"));
        map.remove(m_personal ? QStringLiteral("password") : QStringLiteral("hash"));
        const QUrl url = co_await apiUrl(ctx, path("/api/ab/peer/add/", m_profile.guid));
        const http::Response response = co_await http::post(
            ctx, url, jsonHeaders(ctx), QString::fromUtf8(QJsonDocument(map).toJson(QJsonDocument::Compact)));
        if (auto error = actionError(response)) co_return error;
        held.insert(id);
      }
    } catch (const std::exception& e) {
      co_return QString::fromUtf8(e.what());
    }
    co_return std::nullopt;
  }

  QCoro::Task<bool> addTags(const QStringList& add, const QMap<QString, qint64>& colours) override {
    WindowContext& ctx = m_model.ctx();
    try {
      std::vector<QRgb> used = coloursInUse();
      for (const QString& tag : add) {
        const qint64 colour =
            colours.contains(tag) ? colours.value(tag) : qint64(common::str2color2(tag, used).rgba());
        used.push_back(QRgb(colour));
        QJsonObject body;
        body.insert(QStringLiteral("name"), tag);
        body.insert(QStringLiteral("color"), double(colour));
        const QUrl url = co_await apiUrl(ctx, path("/api/ab/tag/add/", m_profile.guid));
        const http::Response response =
            co_await http::post(ctx, url, jsonHeaders(ctx),
                                QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)));
        if (auto error = actionError(response)) {
          common::showToast(ctx, *error);
          co_return false;
        }
      }
    } catch (const std::exception& e) {
      qCDebug(lcSession).noquote() << "addTags err: " + QString::fromUtf8(e.what());
      co_return false;
    }
    co_return true;
  }

  QCoro::Task<void> syncFromRecent(const std::vector<Peer>& recent) override {
    WindowContext& ctx = m_model.ctx();
    try {
      bool accepted = false, hashTaken = false;
      const std::vector<QJsonObject> all = syncChanges(peers.value(), recent, m_personal);
      for (const QJsonObject& changes : all) {
        hashTaken |= changes.contains(QLatin1String("hash"));
        const QUrl url = co_await apiUrl(ctx, path("/api/ab/peer/update/", m_profile.guid));
        const http::Response response = co_await http::put(
            ctx, url, QString::fromUtf8(QJsonDocument(changes).toJson(QJsonDocument::Compact)),
            jsonHeaders(ctx));
        if (auto error = actionError(response))
          qCDebug(lcSession).noquote() << "syncOnePeer errMsg: " + *error;
        else
          accepted = true;
      }
      if (accepted && &m_model.current() == this) {
        co_await pullAb(true);
        m_model.refreshTab();
      }
      if (hashTaken) m_model.saveCache();
    } catch (const std::exception& e) {
      qCDebug(lcSession).noquote() << "syncFromRecent err: " + QString::fromUtf8(e.what());
    }
  }

  QCoro::Task<bool> deletePeers(const QStringList& ids) override {
    const QJsonValue body = QJsonArray::fromStringList(ids);
    const bool ok = co_await send(http::HttpMethod::delete_, "/api/ab/peer/", body);
    co_return ok;
  }
  QCoro::Task<bool> updatePeer(const QString& id, const QJsonObject& changes) override {
    QJsonObject body = changes;
    body.insert(QStringLiteral("id"), id);
    const QJsonValue value = body;
    const bool ok = co_await send(http::HttpMethod::put, "/api/ab/peer/update/", value);
    co_return ok;
  }
  QCoro::Task<bool> renameTag(const QString& old, const QString& name) override {
    QJsonObject body;
    body.insert(QStringLiteral("old"), old);
    body.insert(QStringLiteral("new"), name);
    const QJsonValue value = body;
    const bool ok = co_await send(http::HttpMethod::put, "/api/ab/tag/rename/", value);
    co_return ok;
  }
  QCoro::Task<bool> setTagColor(const QString& tag, qint64 colour) override {
    QJsonObject body;
    body.insert(QStringLiteral("name"), tag);
    body.insert(QStringLiteral("color"), double(colour));
    const QJsonValue value = body;
    const bool ok = co_await send(http::HttpMethod::put, "/api/ab/tag/update/", value);
    co_return ok;
  }
  QCoro::Task<bool> deleteTag(const QString& tag) override {
    QJsonArray list;
    list.append(tag);
    const QJsonValue value = list;
    const bool ok = co_await send(http::HttpMethod::delete_, "/api/ab/tag/", value);
    co_return ok;
  }

 private:
  void failed(bool quiet, const QString& error, std::optional<int> status) {
    WindowContext& ctx = m_model.ctx();
    qCDebug(lcSession).noquote() << "pull ab \"" + name() + "\" failed: " + error;
    if (!quiet)
      bookPullError = tx(ctx, QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + tx(ctx, error);
    if (!bookPullError.value().isEmpty() && status == 401) m_model.signOutAfter401();
  }

  // One edit request; its failure is shown as a toast.
  QCoro::Task<bool> send(http::HttpMethod method, const char* prefix, const QJsonValue& body) {
    WindowContext& ctx = m_model.ctx();
    try {
      const QUrl url = co_await apiUrl(ctx, path(prefix, m_profile.guid));
      const QString text = compact(body);
      http::Response response;
      if (method == http::HttpMethod::put) {
        response = co_await http::put(ctx, url, text, jsonHeaders(ctx));
      } else {
        response = co_await http::delete_(ctx, url, text, jsonHeaders(ctx));
      }
      if (auto error = actionError(response)) {
        common::showToast(ctx, *error);
        co_return false;
      }
    } catch (const std::exception& e) {
      qCDebug(lcSession).noquote() << "ab edit err: " + QString::fromUtf8(e.what());
      common::showToast(ctx, QString::fromUtf8(e.what()));
      co_return false;
    }
    co_return true;
  }

  AbProfile m_profile;
  bool m_personal;
};

// The one whole book of an older server: read with "/api/ab/get", every change
// made here and pushed whole to "/api/ab".
class LegacyAb : public BaseAb {
 public:
  using BaseAb::BaseAb;
  int licensedDeviceCount = 0;
  QString name() const override { return kLegacyAddressBook; }
  bool writable() const override { return true; }

  QCoro::Task<bool> pullAbImpl(bool quiet) override {
    WindowContext& ctx = m_model.ctx();
    try {
      const QUrl url = co_await apiUrl(ctx, QStringLiteral("/api/ab/get"));
      const http::Response response = co_await http::post(ctx, url, emptyBodyHeaders(ctx), QString(""));
      QJsonObject answer;
      try {
        answer = decodeRespMap(http::decode_http_response(response), response.status);
      } catch (const ListRequestError& e) {
        fail(quiet, QString::fromUtf8(e.what()), e.status);
        co_return false;
      }
      LegacyBook read = readLegacyAb(answer);
      licensedDeviceCount = read.licensedDevices;
      peers = std::move(read.peers);
      tags = read.tags;
      tagColorMap = read.tagColors;
    } catch (const std::exception& e) {
      fail(quiet, QString::fromUtf8(e.what()), std::nullopt);
      co_return false;
    }
    co_return true;
  }

  QCoro::Task<std::optional<QString>> addPeers(const std::vector<QJsonObject>& maps) override {
    WindowContext& ctx = m_model.ctx();
    std::vector<Peer> list = peers.value();
    for (const QJsonObject& map : maps) {
      const QString id = map.value(QLatin1String("id")).toString();
      if (findPeer(id)) continue;
      if (licensedDeviceCount > 0 && int(list.size()) >= licensedDeviceCount)
        co_return tx(ctx, QStringLiteral("exceed_max_devices"));
      try {
        list.push_back(Peer::fromJson(map));
      } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
      }
    }
    peers = list;
    const bool pushed = co_await pushAb(true, false);
    if (!pushed) co_return tx(ctx, QStringLiteral("Failed to push to server"));
    co_return std::nullopt;
  }

  QCoro::Task<bool> addTags(const QStringList& add, const QMap<QString, qint64>& colours) override {
    QStringList list = tags.value();
    QMap<QString, qint64> map = tagColorMap.value();
    for (const QString& t : add)
      if (!list.contains(t)) list << t;
    for (auto it = colours.begin(); it != colours.end(); ++it) map.insert(it.key(), it.value());
    std::vector<QRgb> used = coloursInUse();
    for (const QString& t : list) {
      if (map.contains(t)) continue;
      const QColor c = common::str2color2(t, used);
      used.push_back(c.rgba());
      map.insert(t, qint64(c.rgba()));
    }
    tags = list;
    tagColorMap = map;
    co_return co_await pushAb(true, false);
  }

  QCoro::Task<void> syncFromRecent(const std::vector<Peer>& recent) override {
    std::vector<Peer> list = peers.value();
    QHash<QString, size_t> index;
    index.reserve(qsizetype(list.size()));
    for (size_t i = 0; i < list.size(); ++i) index.insert(list[i].id, i);
    bool changed = false;
    for (const Peer& r : recent) {
      const auto found = index.constFind(r.id);
      if (found == index.cend()) {
        Peer added = r;
        added.online = false;
        index.insert(r.id, list.size());
        list.push_back(added);
        changed = true;
        continue;
      }
      auto it = list.begin() + qsizetype(*found);
      auto take = [&](QString& mine, const QString& theirs) {
        if (!theirs.isEmpty() && theirs != mine) {
          mine = theirs;
          changed = true;
        }
      };
      take(it->username, r.username);
      take(it->hostname, r.hostname);
      take(it->platform, r.platform);
      take(it->hash, r.hash);
    }
    if (!changed) co_return;
    peers = list;
    co_await pushAb(false, false);
    m_model.refreshTab();
  }

  QCoro::Task<bool> deletePeers(const QStringList& ids) override {
    std::vector<Peer> list = peers.value();
    std::erase_if(list, [&](const Peer& p) { return ids.contains(p.id); });
    peers = list;
    co_return co_await pushAb(false, true);
  }
  QCoro::Task<bool> updatePeer(const QString& id, const QJsonObject& changes) override {
    std::vector<Peer> list = peers.value();
    auto it = std::find_if(list.begin(), list.end(), [&](const Peer& p) { return p.id == id; });
    if (it == list.end()) co_return false;
    QJsonObject json = it->toJson();
    for (auto c = changes.begin(); c != changes.end(); ++c) json.insert(c.key(), c.value());
    try {
      *it = Peer::fromJson(json);
    } catch (const std::exception&) {
      co_return false;
    }
    peers = list;
    co_return co_await pushAb(false, true);
  }
  QCoro::Task<bool> renameTag(const QString& old, const QString& name) override {
    QStringList list = tags.value();
    if (!list.contains(old) || list.contains(name)) co_return false;
    list.replace(list.indexOf(old), name);
    std::vector<Peer> all = peers.value();
    for (Peer& p : all)
      for (QString& t : p.tags)
        if (t == old) t = name;
    QMap<QString, qint64> map = tagColorMap.value();
    if (map.contains(old)) map.insert(name, map.take(old));
    tags = list;
    peers = all;
    tagColorMap = map;
    co_return co_await pushAb(false, true);
  }
  QCoro::Task<bool> setTagColor(const QString& tag, qint64 colour) override {
    QMap<QString, qint64> map = tagColorMap.value();
    map.insert(tag, colour);
    tagColorMap = map;
    co_return co_await pushAb(false, true);
  }
  QCoro::Task<bool> deleteTag(const QString& tag) override {
    QStringList list = tags.value();
    list.removeAll(tag);
    std::vector<Peer> all = peers.value();
    for (Peer& p : all) p.tags.removeAll(tag);
    QMap<QString, qint64> map = tagColorMap.value();
    map.remove(tag);
    tags = list;
    peers = all;
    tagColorMap = map;
    co_return co_await pushAb(false, true);
  }

  // The whole book to the server.
  QCoro::Task<bool> pushAb(bool toastIfFail, bool toastIfSucc) {
    WindowContext& ctx = m_model.ctx();
    QJsonObject body;
    body.insert(QStringLiteral("data"), legacyAbText(tags.value(), peers.value(), tagColorMap.value()));
    std::optional<QString> error;
    try {
      const QUrl url = co_await apiUrl(ctx, QStringLiteral("/api/ab"));
      const http::Response response = co_await http::post(ctx, url, jsonHeaders(ctx), compact(body));
      error = actionError(response);
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    if (error) {
      bookPushError = tx(ctx, QStringLiteral("push_ab_failed_tip")) + QStringLiteral(": ") + tx(ctx, *error);
      if (toastIfFail) common::showToast(ctx, bookPushError.value());
      co_return false;
    }
    bookPushError = QString();
    if (toastIfSucc) common::showToast(ctx, tx(ctx, QStringLiteral("Successful")));
    co_return true;
  }

 private:
  void fail(bool quiet, const QString& error, std::optional<int> status) {
    WindowContext& ctx = m_model.ctx();
    if (!quiet)
      bookPullError = tx(ctx, QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + tx(ctx, error);
    if (!bookPullError.value().isEmpty() && status == 401) m_model.signOutAfter401();
  }
};

}  // namespace

std::vector<QJsonObject> syncChanges(const std::vector<Peer>& book, const std::vector<Peer>& recent,
                                     bool personal) {
  QHash<QString, const Peer*> byId;
  byId.reserve(qsizetype(recent.size()));
  for (const Peer& r : recent) byId.insert(r.id, &r);
  std::vector<QJsonObject> out;
  for (const Peer& p : book) {
    const Peer* r = byId.value(p.id);
    if (!r) continue;
    QJsonObject changes;
    const bool sameServer = p.sameServer.value_or(false);
    auto take = [&](const char* key, const QString& mine, const QString& theirs) {
      if (!sameServer && !theirs.isEmpty() && theirs != mine) changes.insert(QLatin1String(key), theirs);
    };
    take("username", p.username, r->username);
    take("hostname", p.hostname, r->hostname);
    take("platform", p.platform, r->platform);
    if (personal && !r->hash.isEmpty() && r->hash != p.hash) changes.insert(QStringLiteral("hash"), r->hash);
    if (changes.isEmpty()) continue;
    changes.insert(QStringLiteral("id"), p.id);
    out.push_back(changes);
  }
  return out;
}

namespace {

// A JSON string. Surrogates are escaped so that a lone one read from an
// answer is written back as it came.
void appendJsonText(QString& out, QStringView text) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  out += u'"';
  qsizetype plain = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c >= 0x20 && c != u'"' && c != u'\\' && (c < 0xD800 || c > 0xDFFF)) continue;
    out += text.mid(plain, i - plain);
    plain = i + 1;
    switch (c) {
      case u'"':
        out += u"\\\"";
        break;
      case u'\\':
        out += u"\\\\";
        break;
      case u'\n':
        out += u"\\n";
        break;
      case u'\t':
        out += u"\\t";
        break;
      default:
        const char16_t escape[] = {u'\\',       u'u', kHex[c >> 12], kHex[(c >> 8) & 15], kHex[(c >> 4) & 15],
                                   kHex[c & 15]};
        out += QStringView(escape, 6);
    }
  }
  out += text.mid(plain);
  out += u'"';
}

void appendMember(QString& out, QStringView key, QStringView value) {
  out += u'"';
  out += key;
  out += u"\":";
  appendJsonText(out, value);
}

void appendTexts(QString& out, const QStringList& texts) {
  out += u'[';
  for (qsizetype i = 0; i < texts.size(); ++i) {
    if (i) out += u',';
    appendJsonText(out, texts[i]);
  }
  out += u']';
}

}  // namespace

QString abCacheEntry(const QString& name, const QString& guid, const QStringList& tags,
                     const std::vector<Peer>& peers, const QMap<QString, qint64>& colours, bool withHash) {
  QString out;
  out.reserve(qsizetype(64 + peers.size() * 160));
  out += u'{';
  appendMember(out, u"guid", guid);
  out += u',';
  appendMember(out, u"name", name);
  out += u",\"tags\":";
  appendTexts(out, tags);
  out += u",\"peers\":[";
  bool first = true;
  for (const Peer& p : peers) {
    out += first ? u"{" : u",{";
    first = false;
    // The address-book form of a peer, "hash" last.
    appendMember(out, u"id", p.id);
    out += u',';
    appendMember(out, u"username", p.username);
    out += u',';
    appendMember(out, u"hostname", p.hostname);
    out += u',';
    appendMember(out, u"platform", p.platform);
    out += u',';
    appendMember(out, u"alias", p.alias);
    out += u",\"tags\":";
    appendTexts(out, p.tags);
    if (withHash) {
      out += u',';
      appendMember(out, u"hash", p.hash);
    }
    out += u'}';
  }
  out += u"],";
  appendMember(out, u"tag_colors", compact(colourJson(colours)));
  out += u'}';
  return out;
}

QString abCacheText(const QString& tokenHash, const QStringList& entries) {
  QString out;
  out += u'{';
  appendMember(out, u"access_token", tokenHash);
  out += u",\"ab_entries\":[";
  out += entries.join(u',');
  out += u"]}";
  return out;
}

QString shareRuleDesc(WindowContext& ctx, int rule) {
  switch (rule) {
    case 1:
      return tx(ctx, QStringLiteral("Read-only"));
    case 2:
      return tx(ctx, QStringLiteral("Read/Write"));
    case 3:
      return tx(ctx, QStringLiteral("Full Control"));
    default:
      return QString::number(rule);
  }
}

AbTags readAbTags(const QJsonArray& list) {
  AbTags read;
  for (const QJsonValue& t : list) {
    const QJsonObject tag = t.toObject();
    if (!tag.value(QLatin1String("name")).isString()) {
      qCDebug(lcSession).noquote() << "skip ab tag: " + compact(t);
      continue;
    }
    const QString name = tag.value(QLatin1String("name")).toString();
    read.tags << name;
    const QJsonObject one{{name, tag.value(QLatin1String("color"))}};
    if (const auto colour = readColours(one); !colour.isEmpty()) read.colours.insert(name, colour.first());
  }
  return read;
}

std::optional<AbProfile> readAbProfile(const QJsonObject& o) {
  auto text = [&](const char* key) -> QString {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isNull() || v.isUndefined()) return {};
    if (!v.isString()) throw std::runtime_error(std::string("profile member not a text: ") + key);
    return v.toString();
  };
  try {
    AbProfile p{text("guid"), text("name"), text("owner"), o.value(QLatin1String("info")),
                o.value(QLatin1String("rule")).toInt()};
    (void)text("note");
    return p;
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "skip ab profile: " + QString::fromUtf8(e.what());
  }
  return std::nullopt;
}

LegacyBook readLegacyAb(const QJsonObject& answer) {
  LegacyBook book;
  book.licensedDevices = answer.value(QLatin1String("licensed_devices")).toInt();
  const QJsonObject data =
      QJsonDocument::fromJson(answer.value(QLatin1String("data")).toString().toUtf8()).object();
  for (const QJsonValue& t : data.value(QLatin1String("tags")).toArray())
    if (t.isString()) book.tags << t.toString();
  book.peers = readPeerList(data.value(QLatin1String("peers")).toArray(), "LegacyAb");
  book.tagColors = readColours(
      QJsonDocument::fromJson(data.value(QLatin1String("tag_colors")).toString().toUtf8()).object());
  return book;
}

QString legacyAbText(const QStringList& tags, const std::vector<Peer>& peers,
                     const QMap<QString, qint64>& colours) {
  QJsonArray list;
  for (const Peer& p : peers) list.append(p.toCustomJson(true));
  QJsonObject data;
  data.insert(QStringLiteral("tags"), QJsonArray::fromStringList(tags));
  data.insert(QStringLiteral("peers"), list);
  data.insert(QStringLiteral("tag_colors"), compact(colourJson(colours)));
  return compact(data);
}

std::vector<std::pair<QString, CachedAddressBook>> readAddressBookCache(const QJsonObject& cache) {
  std::vector<std::pair<QString, CachedAddressBook>> books;
  for (const QJsonValue& v : cache.value(QLatin1String("ab_entries")).toArray()) {
    const QJsonObject entry = v.toObject();
    const QString name = entry.value(QLatin1String("name")).toString();
    const QString guid = entry.value(QLatin1String("guid")).toString();
    if (name != kLegacyAddressBook && (name.isEmpty() || guid.isEmpty())) continue;
    CachedAddressBook book;
    book.guid = guid;
    for (const QJsonValue& tag : entry.value(QLatin1String("tags")).toArray())
      if (tag.isString()) book.tags << tag.toString();
    book.peers = readPeerList(entry.value(QLatin1String("peers")).toArray(), "PeerCache");
    book.tagColors = readColours(
        QJsonDocument::fromJson(entry.value(QLatin1String("tag_colors")).toString().toUtf8()).object());
    std::erase_if(books, [&](const auto& b) { return b.first == name; });
    books.emplace_back(name, std::move(book));
  }
  return books;
}

// ---- BaseAb -------------------------------------------------------------------

bool BaseAb::isPersonal() const {
  const QString n = name();
  return n == kMyAddressBook || n == kLegacyAddressBook;
}

bool BaseAb::tagContainBy(const QString& tag) const {
  return tags.value().contains(tag);
}

void BaseAb::removeNonExistentTags(QJsonObject& peer) const {
  const QJsonValue list = peer.take(QStringLiteral("tags"));
  if (!list.isArray()) return;
  QJsonArray kept;
  for (const QJsonValue& t : list.toArray())
    if (t.isString() && tagContainBy(t.toString())) kept.append(t);
  peer.insert(QStringLiteral("tags"), kept);
}

std::vector<QRgb> BaseAb::coloursInUse() const {
  std::vector<QRgb> used;
  for (qint64 c : tagColorMap.value()) used.push_back(QRgb(c));
  return used;
}

const Peer* BaseAb::findPeer(const QString& id) const {
  for (const Peer& p : peers.value())
    if (p.id == id) return &p;
  return nullptr;
}

QCoro::Task<void> BaseAb::pullAb(bool quiet) {
  if (pullRunning) co_return;
  pullRunning = true;
  struct Done {
    BaseAb& book;
    ~Done() {
      book.bookLoading = false;
      book.pullRunning = false;
    }
  } done{*this};
  if (!quiet) {
    bookLoading = true;
    bookPullError = QString();
  }
  pulledOk = false;
  qCDebug(lcSession).noquote() << "pull ab \"" + name() + "\"";
  try {
    const bool ok = co_await pullAbImpl(quiet);
    pulledOk = ok;
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "Error occurred while pulling address book: " +
                                        QString::fromUtf8(e.what());
  }
}

// ---- AbModel ------------------------------------------------------------------

AbModel::AbModel(WindowContext& ctx)
    : peersModel(ctx, QStringLiteral("address book peer"), QStringLiteral("load_address_book_peers"),
                 [this] { return current().peers.value(); }),
      m_ctx(ctx),
      m_dummy(std::make_shared<DummyAb>(*this)) {
  try {
    tagSortOn = shouldSortTags();
    filterByIntersection = filterAbTagByIntersection();
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "[AbModel] switches:" << e.what();
  }
  currentAbLoading.setBinding([this] { return current().bookLoading.value(); });
  selectedTags.setBinding([this] { return current().tagSelection.value(); });
  currentAbTags.setBinding([this] { return current().tags.value(); });
  abPullError.setBinding([this] {
    const QString list = listPullError.value();
    return list.isEmpty() ? current().bookPullError.value() : list;
  });
  currentAbPushError.setBinding([this] { return current().bookPushError.value(); });
  currentAbEmpty.setBinding(
      [this] { return current().peers.value().empty() && current().tags.value().isEmpty(); });
}

// Until a book list is ready the ticks have nothing to do, so windows that
// never pull keep no timer.
void AbModel::startSyncTimer() {
  if (m_syncTimerStarted || m_ctx.boot().windowDesktopType != DesktopType::main) return;
  m_syncTimerStarted = true;
  m_scope.repeat(std::chrono::milliseconds(500), [this] { syncTick(); });
}

AbModel::~AbModel() {
  // The bindings read the books, which go before them.
  currentAbLoading = false;
  selectedTags = QStringList();
  currentAbTags = QStringList();
  abPullError = QString();
  currentAbPushError = QString();
  currentAbEmpty = true;
}

BaseAb& AbModel::current() const {
  (void)booksRevision.value();
  BaseAb* b = book(currentName.value());
  return b ? *b : *m_dummy;
}

BaseAb* AbModel::book(const QString& name) const {
  for (const auto& b : m_books)
    if (b->name() == name) return b.get();
  return nullptr;
}

std::shared_ptr<BaseAb> AbModel::shared(const BaseAb& book) const {
  for (const auto& b : m_books)
    if (b.get() == &book) return b;
  return m_dummy;
}

QStringList AbModel::bookNames() const {
  QStringList names;
  for (const auto& b : m_books) names << b->name();
  return names;
}

QString AbModel::translatedName(const QString& name) const {
  if (name == kMyAddressBook || name == kLegacyAddressBook) return tx(m_ctx, name);
  return name;
}

QStringList AbModel::addressBooksCanWrite() const {
  QStringList names;
  for (const auto& b : m_books)
    if (b->writable()) names << b->name();
  return names;
}

std::vector<Peer> AbModel::allPeers() const {
  std::vector<Peer> all;
  for (const auto& b : m_books)
    for (const Peer& p : b->peers.value()) all.push_back(p);
  return all;
}

QStringList AbModel::idExistIn(const QString& id) const {
  QStringList names;
  for (const auto& b : m_books)
    if (b->findPeer(id)) names << b->name();
  return names;
}

bool AbModel::idContainByCurrent(const QString& id) const {
  return current().findPeer(id) != nullptr;
}

std::optional<Peer> AbModel::find(const QString& id) const {
  if (const Peer* p = current().findPeer(id)) return *p;
  return std::nullopt;
}

QStringList AbModel::getPeerTags(const QString& id) const {
  const auto peer = find(id);
  return peer ? peer->tags : QStringList();
}

std::optional<QString> AbModel::getdefaultSharedPassword() const {
  const AbProfile* profile = current().profile();
  if (!profile) return std::nullopt;
  const QJsonValue password = profile->info.toObject().value(QLatin1String("password"));
  if (password.isString() && !password.toString().isEmpty()) return password.toString();
  return std::nullopt;
}

QColor AbModel::getCurrentAbTagColor(const QString& tag) const {
  if (tag == kUntagged) return QColor::fromRgba(0xFF0071FF);
  const auto colours = current().tagColorMap.value();
  if (colours.contains(tag)) return QColor::fromRgba(QRgb(colours.value(tag)));
  return common::str2color2(tag, current().coloursInUse());
}

void AbModel::setSelectedTags(const QStringList& tags) {
  current().tagSelection = tags;
}

void AbModel::clearPullErrors() {
  listPullError = QString();
  current().bookPullError = QString();
}

void AbModel::addPeerUpdateListener(std::function<void()> listener) {
  m_peerUpdateListener = std::move(listener);
}

void AbModel::removePeerUpdateListener() {
  m_peerUpdateListener = nullptr;
}

void AbModel::callbackPeerUpdate() {
  if (m_peerUpdateListener) m_peerUpdateListener();
}

void AbModel::refreshTab() {
  peersModel.setPeers(current().peers.value());
}

void AbModel::setListPullError(const QString& error, bool quiet, std::optional<int> statusCode) {
  if (!quiet)
    listPullError = tx(m_ctx, QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + tx(m_ctx, error);
  if (statusCode == 401) signOutAfter401();
}

void AbModel::signOutAfter401() {
  m_unauthorized = true;
  m_scope.start([this] { return PeerLists::of(m_ctx).user.reset(true); }, "AbModel", "sign out");
}

// ---- pulls --------------------------------------------------------------------

QCoro::Task<void> AbModel::pullAb(bool force) {
  return pullAb(force ? std::optional(ForcePullAb::listAndCurrent) : std::nullopt);
}

QCoro::Task<void> AbModel::pullAb(std::optional<ForcePullAb> force) {
  return m_scope.run([this, force] { return pullAbNow(force); });
}

QCoro::Task<void> AbModel::pullAbNow(std::optional<ForcePullAb> force) {
  try {
    if (m_ctx.bind().isDisableAb()) co_return;
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "pullAb: " + QString::fromUtf8(e.what());
    co_return;
  }
  const UserModel& user = PeerLists::of(m_ctx).user;
  if (!user.signedIn() || !user.networkError.value().isEmpty() || m_listPullRunning) co_return;
  if (!force && m_firstPullDone) co_return;
  // Without a token every answer would be a 401, which signs the user out.
  if (m_ctx.bind().mainGetLocalOption(QStringLiteral("access_token")).isEmpty()) co_return;
  m_listPullRunning = true;
  struct Done {
    AbModel& model;
    ~Done() {
      model.m_listPullRunning = false;
      model.m_firstPullDone = true;
    }
  } done{*this};
  listPullError = QString();
  current().bookPullError = QString();
  co_await pullAbInner(force, false);
  refreshTab();
}

QCoro::Task<void> AbModel::pullAbInner(std::optional<ForcePullAb> force, bool quiet) {
  if (!force && m_bookListReady && current().pulledOk) co_return;
  qCDebug(lcSession).noquote() << QStringLiteral("pullAb, force: %1, quiet: %2")
                                      .arg(!force ? QStringLiteral("null")
                                           : *force == ForcePullAb::listAndCurrent
                                               ? QStringLiteral("listAndCurrent")
                                               : QStringLiteral("current"))
                                      .arg(quiet);
  if (!m_bookListReady || force == ForcePullAb::listAndCurrent) {
    try {
      m_personalGuid.reset();
      m_unauthorized = false;
      const bool gotGuid = co_await getPersonalAbGuid(quiet);
      if (!gotGuid) co_return;
      legacyServer = !m_personalGuid;
      if (!legacyServer.value() && m_maxPeersPerBook == 0) {
        const bool settings = co_await getAbSettings(quiet);
        (void)settings;
      }
      // Signed out: what follows would only be refused.
      if (m_unauthorized) co_return;
      std::vector<AbProfile> profiles;
      if (!legacyServer.value()) {
        qCDebug(lcSession).noquote() << "pull ab list";
        AbProfile personal;
        personal.guid = *m_personalGuid;
        personal.name = kMyAddressBook;
        personal.owner = PeerLists::of(m_ctx).user.userName.value();
        personal.rule = 1;
        profiles.push_back(personal);
        const bool shared = co_await getSharedAbProfiles(profiles, quiet);
        (void)shared;
        if (m_unauthorized) co_return;
      }
      buildList(profiles);
      if (!m_bookListReady) {
        m_bookListReady = true;
        startSyncTimer();
        trySetCurrentToLast();
      }
      if (!book(currentName.value())) {
        const QString fallback = legacyServer.value() ? kLegacyAddressBook : kMyAddressBook;
        m_scope.start([this, fallback] { return setCurrentNameNow(fallback); }, "AbModel", "setCurrentName");
      }
      std::shared_ptr<BaseAb> now = shared(current());
      co_await now->pullAb(quiet);
      if (!now->isPersonal()) {
        if (BaseAb* mine = book(kMyAddressBook); mine && !mine->pulledOk) {
          std::shared_ptr<BaseAb> personal = shared(*mine);
          co_await personal->pullAb(quiet);
        }
      }
    } catch (const std::exception& e) {
      qCDebug(lcSession).noquote() << "pull ab list error: " + QString::fromUtf8(e.what());
      setListPullError(QString::fromUtf8(e.what()), quiet, std::nullopt);
    }
  } else if (!current().pulledOk || force == ForcePullAb::current) {
    try {
      std::shared_ptr<BaseAb> now = shared(current());
      co_await now->pullAb(quiet);
    } catch (const std::exception& e) {
      qCDebug(lcSession).noquote() << "pull current Ab error: " + QString::fromUtf8(e.what());
    }
  }
  callbackPeerUpdate();
  if (m_bookListReady && current().pulledOk) saveCache();
}

void AbModel::buildList(const std::vector<AbProfile>& profiles) {
  if (legacyServer.value()) {
    std::erase_if(m_books, [](const auto& b) { return b->name() != kLegacyAddressBook || b->profile(); });
    if (m_books.empty()) m_books.push_back(std::make_shared<LegacyAb>(*this));
    booksRevision = booksRevision.value() + 1;
    return;
  }
  std::vector<std::shared_ptr<BaseAb>> next;
  for (const AbProfile& profile : profiles) {
    const bool personal = m_personalGuid && profile.guid == *m_personalGuid;
    std::shared_ptr<BaseAb> kept;
    for (const auto& b : m_books)
      if (b->name() == profile.name && dynamic_cast<Ab*>(b.get())) kept = b;
    if (kept) {
      static_cast<Ab&>(*kept).setSharedProfile(profile);
    } else {
      kept = std::make_shared<Ab>(*this, profile, personal);
    }
    next.push_back(kept);
  }
  m_books = std::move(next);
  booksRevision = booksRevision.value() + 1;
}

QCoro::Task<bool> AbModel::getPersonalAbGuid(bool quiet) {
  std::optional<int> status;
  try {
    const QUrl url = co_await apiUrl(m_ctx, QStringLiteral("/api/ab/personal"));
    const http::Response response = co_await http::post(m_ctx, url, emptyBodyHeaders(m_ctx), QString(""));
    status = response.status;
    if (response.status == 404) {
      qCDebug(lcSession).noquote() << "HTTP 404, current api server is legacy mode";
      co_return true;
    }
    const QJsonObject answer = decodeRespMap(http::decode_http_response(response), response.status);
    const QJsonValue guid = answer.value(QLatin1String("guid"));
    if (guid.isString()) m_personalGuid = guid.toString();
    co_return true;
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "get personal ab err: " + QString::fromUtf8(e.what());
    setListPullError(QString::fromUtf8(e.what()), quiet, status);
  }
  co_return false;
}

QCoro::Task<bool> AbModel::getAbSettings(bool quiet) {
  std::optional<int> status;
  try {
    const QUrl url = co_await apiUrl(m_ctx, QStringLiteral("/api/ab/settings"));
    const http::Response response = co_await http::post(m_ctx, url, emptyBodyHeaders(m_ctx), QString(""));
    status = response.status;
    if (response.status == 404) {
      qCDebug(lcSession).noquote() << "HTTP 404, api server doesn't support shared address book";
      co_return false;
    }
    const QJsonObject answer = decodeRespMap(http::decode_http_response(response), response.status);
    m_maxPeersPerBook = answer.value(QLatin1String("max_peer_one_ab")).toInt();
    co_return true;
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "get ab settings err: " + QString::fromUtf8(e.what());
    setListPullError(QString::fromUtf8(e.what()), quiet, status);
  }
  co_return false;
}

QCoro::Task<bool> AbModel::getSharedAbProfiles(std::vector<AbProfile>& profiles, bool quiet) {
  int status = 0;
  try {
    co_await readPagedList(
        m_ctx, ListMethod::post, QStringLiteral("/api/ab/shared/profiles"), QString(),
        [&](const QJsonValue& item) {
          const std::optional<AbProfile> read = readAbProfile(item.toObject());
          if (!read) return;
          const AbProfile& p = *read;
          auto it = std::find_if(profiles.begin(), profiles.end(),
                                 [&](const AbProfile& q) { return q.name == p.name; });
          if (it != profiles.end())
            *it = p;
          else
            profiles.push_back(p);
        },
        &status);
    co_return true;
  } catch (const std::exception& e) {
    if (status == 404) {
      qCDebug(lcSession).noquote() << "HTTP 404, api server doesn't support shared address book";
      co_return false;
    }
    qCDebug(lcSession).noquote() << "_getSharedAbProfiles err: " + QString::fromUtf8(e.what());
    setListPullError(QString::fromUtf8(e.what()), quiet, status ? std::optional(status) : std::nullopt);
  }
  co_return false;
}

QCoro::Task<void> AbModel::setCurrentName(QString name) {
  return m_scope.run([this, name] { return setCurrentNameNow(name); });
}

QCoro::Task<void> AbModel::setCurrentNameNow(const QString& name) {
  const QString old = currentName.value();
  const QString chosen = book(name)                 ? name
                         : book(kMyAddressBook)     ? kMyAddressBook
                         : book(kLegacyAddressBook) ? kLegacyAddressBook
                                                    : QString();
  currentName = chosen;
  if (!current().pulledOk) {
    std::shared_ptr<BaseAb> now = shared(current());
    co_await now->pullAb(false);
  }
  refreshTab();
  if (chosen != old) {
    m_fullRecentSyncDue = true;
    saveCache();
  }
}

void AbModel::trySetCurrentToLast() {
  try {
    const QString last = m_ctx.bind().getLocalUiOption(kCurrentAbName);
    if (book(last)) currentName = last;
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "trySetCurrentToLast: " + QString::fromUtf8(e.what());
  }
}

QCoro::Task<void> AbModel::pullNonLegacyAfterChange(std::optional<QString> name) {
  std::shared_ptr<BaseAb> target = name ? (book(*name) ? shared(*book(*name)) : nullptr) : shared(current());
  if (!target || target->isLegacy() || target.get() == m_dummy.get()) co_return;
  co_await target->pullAb(true);
}

// ---- cache --------------------------------------------------------------------

void AbModel::saveCache() {
  try {
    const QString token = m_ctx.bind().mainGetLocalOption(QStringLiteral("access_token"));
    QStringList entries;
    const QString now = current().name();
    for (const auto& b : m_books) {
      if (!b->isPersonal() && b->name() != now) continue;
      const Ab* ab = dynamic_cast<const Ab*>(b.get());
      entries << abCacheEntry(b->name(), ab ? ab->guid() : QString(), b->tags.value(), b->peers.value(),
                              b->tagColorMap.value(), b->isPersonal());
    }
    const QString text = abCacheText(tokenHash(token), entries);
    m_scope.start([this, text] { return m_ctx.bind().mainSaveAb(text); }, "AbModel", "ab save");
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "ab save:" + QString::fromUtf8(e.what());
  }
}

QCoro::Task<void> AbModel::loadCache() {
  if (m_cacheLoadTried || current().bookLoading.value()) co_return;
  m_cacheLoadTried = true;
  try {
    const auto cache = co_await m_scope.run([this] { return readTokenCache(m_ctx, false); });
    if (!cache) co_return;
    deserializeCache(*cache);
    legacyServer = book(kLegacyAddressBook) != nullptr;
    trySetCurrentToLast();
    refreshTab();
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "load ab cache: " + QString::fromUtf8(e.what());
  }
}

void AbModel::deserializeCache(const QJsonObject& cache) {
  // The core's cache stays: a start without network still finds it next time.
  m_books.clear();
  currentName = QString();
  for (auto& [name, cached] : readAddressBookCache(cache)) {
    std::shared_ptr<BaseAb> b;
    if (name == kLegacyAddressBook && cached.guid.isEmpty())
      b = std::make_shared<LegacyAb>(*this);
    else
      b = std::make_shared<Ab>(*this, AbProfile{cached.guid, name, {}, {}, 1}, name == kMyAddressBook);
    b->tags = cached.tags;
    b->peers = std::move(cached.peers);
    b->tagColorMap = cached.tagColors;
    m_books.push_back(b);
  }
  booksRevision = booksRevision.value() + 1;
  if (!m_books.empty()) callbackPeerUpdate();
}

QCoro::Task<void> AbModel::reset() {
  qCDebug(lcSession).noquote() << "reset ab model";
  m_books.clear();
  currentName = QString();
  listPullError = QString();
  booksRevision = booksRevision.value() + 1;
  m_firstPullDone = false;
  refreshTab();
  try {
    co_await m_scope.run([this] { return m_ctx.bind().mainClearAb(); });
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "[AbModel] clear the cache:" << e.what();
  }
  m_bookListReady = false;
}

// ---- adds ---------------------------------------------------------------------

QCoro::Task<std::optional<QString>> AbModel::addIdToCurrent(QString id, QString alias, QString password,
                                                            QStringList tags, QString note) {
  return m_scope.run([=, this]() -> QCoro::Task<std::optional<QString>> {
    const QString name = currentName.value();
    if (idContainByCurrent(id)) co_return id + QStringLiteral(" already exists in address book ") + name;
    QJsonObject map;
    map.insert(QStringLiteral("id"), id);
    map.insert(QStringLiteral("alias"), alias);
    map.insert(QStringLiteral("tags"), QJsonArray::fromStringList(tags));
    if (!password.isEmpty()) map.insert(QStringLiteral("password"), password);
    if (!note.isEmpty()) map.insert(QStringLiteral("note"), note);
    std::vector<QJsonObject> maps;
    maps.push_back(map);
    const std::optional<QString> result = co_await addPeersTo(std::move(maps), name);
    m_fullRecentSyncDue = true;
    co_return result;
  });
}

QCoro::Task<std::optional<QString>> AbModel::addPeersTo(std::vector<QJsonObject> maps, QString name) {
  return m_scope.run([this, maps = std::move(maps), name]() -> QCoro::Task<std::optional<QString>> {
    BaseAb* target = book(name);
    if (!target) co_return QStringLiteral("no such addressbook: ") + name;
    std::shared_ptr<BaseAb> kept = shared(*target);
    std::vector<QJsonObject> cleaned = maps;
    for (QJsonObject& m : cleaned) kept->removeNonExistentTags(m);
    std::optional<QString> result = co_await kept->addPeers(cleaned);
    co_await pullNonLegacyAfterChange(name);
    if (name == currentName.value()) refreshTab();
    m_fullRecentSyncDue = true;
    saveCache();
    co_return result;
  });
}

QCoro::Task<bool> AbModel::addTags(QStringList tags) {
  return m_scope.run([this, tags]() -> QCoro::Task<bool> {
    QStringList list = tags;
    list.removeAll(kUntagged);
    std::shared_ptr<BaseAb> now = shared(current());
    const bool ok = co_await now->addTags(list, {});
    co_await pullNonLegacyAfterChange(std::nullopt);
    saveCache();
    co_return ok;
  });
}

bool AbModel::isCurrentAbFull() {
  const BaseAb& now = current();
  int limit = m_maxPeersPerBook;
  if (const auto* legacyBook = dynamic_cast<const LegacyAb*>(&now)) limit = legacyBook->licensedDeviceCount;
  const bool full = limit > 0 && int(now.peers.value().size()) >= limit;
  if (full) common::showToast(m_ctx, tx(m_ctx, QStringLiteral("exceed_max_devices")));
  return full;
}

// ---- edits --------------------------------------------------------------------

QCoro::Task<void> AbModel::afterEdit(std::shared_ptr<BaseAb> book, bool refresh) {
  if (!book->isLegacy()) co_await book->pullAb(true);
  if (refresh && book.get() == &current()) refreshTab();
  saveCache();
}

QCoro::Task<bool> AbModel::editCurrent(std::function<QCoro::Task<bool>(BaseAb&)> edit) {
  return m_scope.run([this, edit = std::move(edit)]() -> QCoro::Task<bool> {
    std::shared_ptr<BaseAb> now = shared(current());
    if (!now->writable()) co_return false;
    const bool ok = co_await edit(*now);
    co_await afterEdit(now, true);
    co_return ok;
  });
}

QCoro::Task<bool> AbModel::changeAlias(QString alias, QString id) {
  return editCurrent([alias, id](BaseAb& b) -> QCoro::Task<bool> {
    QJsonObject changes;
    changes.insert(QStringLiteral("alias"), alias);
    const bool ok = co_await b.updatePeer(id, changes);
    co_return ok;
  });
}

QCoro::Task<bool> AbModel::changeNote(QString id, QString note) {
  return editCurrent([note, id](BaseAb& b) -> QCoro::Task<bool> {
    QJsonObject changes;
    changes.insert(QStringLiteral("note"), note);
    const bool ok = co_await b.updatePeer(id, changes);
    co_return ok;
  });
}

QCoro::Task<bool> AbModel::changeTagForPeers(QStringList ids, QStringList tags) {
  return editCurrent([ids, tags](BaseAb& b) -> QCoro::Task<bool> {
    bool all = true;
    for (const QString& id : ids) {
      QJsonObject changes;
      changes.insert(QStringLiteral("tags"), QJsonArray::fromStringList(tags));
      const bool ok = co_await b.updatePeer(id, changes);
      all = all && ok;
    }
    co_return all;
  });
}

QCoro::Task<bool> AbModel::changeSharedPassword(QString bookName, QString id, QString password) {
  return m_scope.run([this, bookName, id, password]() -> QCoro::Task<bool> {
    BaseAb* target = book(bookName);
    if (!target || !target->writable() || target->isPersonal()) co_return false;
    std::shared_ptr<BaseAb> kept = shared(*target);
    QJsonObject changes;
    changes.insert(QStringLiteral("password"), password);
    const bool ok = co_await kept->updatePeer(id, changes);
    co_await afterEdit(kept, true);
    co_return ok;
  });
}

QCoro::Task<bool> AbModel::changePersonalHashPassword(QString id, QString hash) {
  return m_scope.run([this, id, hash]() -> QCoro::Task<bool> {
    BaseAb* target = book(kMyAddressBook);
    if (!target) target = book(kLegacyAddressBook);
    if (!target || !target->findPeer(id)) co_return false;
    std::shared_ptr<BaseAb> kept = shared(*target);
    QJsonObject changes;
    changes.insert(QStringLiteral("hash"), hash);
    const bool ok = co_await kept->updatePeer(id, changes);
    co_await afterEdit(kept, true);
    co_return ok;
  });
}

QCoro::Task<bool> AbModel::deletePeers(QStringList ids) {
  return m_scope.run([this, ids]() -> QCoro::Task<bool> {
    std::shared_ptr<BaseAb> now = shared(current());
    if (!now->writable()) co_return false;
    const bool ok = co_await now->deletePeers(ids);
    co_await afterEdit(now, true);
    if (ok && now->isPersonal() && shouldSyncAb()) {
      m_scope.start(
          [this, ids]() -> QCoro::Task<void> {
            co_await m_scope.sleep(std::chrono::seconds(2));
            for (const QString& id : ids) {
              const bool stored = co_await m_ctx.bind().mainPeerExists(id);
              if (stored) {
                common::showToast(m_ctx, tx(m_ctx, QStringLiteral("synced_peer_readded_tip")));
                co_return;
              }
            }
          },
          "AbModel", "readded tip");
    }
    co_return ok;
  });
}

QCoro::Task<bool> AbModel::renameTag(QString old, QString name) {
  return editCurrent([this, old, name](BaseAb& b) -> QCoro::Task<bool> {
    const bool ok = co_await b.renameTag(old, name);
    if (ok) {
      QStringList selection = b.tagSelection.value();
      for (QString& t : selection)
        if (t == old) t = name;
      b.tagSelection = selection;
    }
    (void)this;
    co_return ok;
  });
}

QCoro::Task<bool> AbModel::setTagColor(QString tag, QColor colour) {
  const qint64 argb = qint64(colour.rgba());
  return editCurrent([tag, argb](BaseAb& b) -> QCoro::Task<bool> {
    const bool ok = co_await b.setTagColor(tag, argb);
    co_return ok;
  });
}

QCoro::Task<bool> AbModel::deleteTag(QString tag) {
  return editCurrent([tag](BaseAb& b) -> QCoro::Task<bool> {
    const bool ok = co_await b.deleteTag(tag);
    if (ok) {
      QStringList selection = b.tagSelection.value();
      selection.removeAll(tag);
      b.tagSelection = selection;
    }
    co_return ok;
  });
}

// ---- switches -----------------------------------------------------------------

bool AbModel::shouldSortTags() const {
  return m_ctx.bind().mainGetLocalOption(kSortTags) == u"Y";
}

bool AbModel::filterAbTagByIntersection() const {
  return m_ctx.bind().mainGetLocalOption(kIntersection) == u"Y";
}

bool AbModel::shouldSyncAb() const {
  return m_ctx.bind().mainGetLocalOption(kSyncRecent) == u"Y";
}

QString AbModel::switchValue(bool on) const {
  if (on) return QStringLiteral("Y");
  return common::isCustomClient(m_ctx) ? QStringLiteral("N") : QString();
}

QCoro::Task<void> AbModel::writeSwitch(QString key, bool on) {
  return m_scope.run([this, key, on] { return m_ctx.bind().mainSetLocalOption(key, switchValue(on)); });
}

QCoro::Task<void> AbModel::setShouldAsync(bool on) {
  return m_scope.run([this, on]() -> QCoro::Task<void> {
    co_await m_ctx.bind().mainSetLocalOption(kSyncRecent, switchValue(on));
    m_fullRecentSyncDue = true;
    m_syncTickCount = 0;
  });
}

QCoro::Task<void> AbModel::setSortTags(bool on) {
  tagSortOn = on;
  return writeSwitch(kSortTags, on);
}

QCoro::Task<void> AbModel::setFilterByIntersection(bool on) {
  filterByIntersection = on;
  return writeSwitch(kIntersection, on);
}

// ---- sync with recent sessions ------------------------------------------------

void AbModel::syncTick() {
  const int tick = m_syncTickCount++;
  if (tick % 6 != 0) return;
  if (!PeerLists::of(m_ctx).user.signedIn() || !m_bookListReady) return;
  const BaseAb& now = current();
  if (!now.pulledOk || !now.writable()) return;
  if (m_recentSyncRunning) return;
  m_scope.start([this] { return syncFromRecent(); }, "AbModel", "sync from recent");
}

QCoro::Task<void> AbModel::syncFromRecent() {
  if (m_recentSyncRunning) co_return;
  m_recentSyncRunning = true;
  struct Done {
    bool& running;
    ~Done() { running = false; }
  } done{m_recentSyncRunning};
  std::vector<Peer> recent;
  try {
    if (!shouldSyncAb()) co_return;
    QString text;
    if (m_fullRecentSyncDue) {
      m_fullRecentSyncDue = false;
      text = co_await m_ctx.bind().mainLoadRecentPeersForAb(QStringLiteral("[]"));
    } else {
      const QString ids = co_await m_ctx.bind().mainGetNewStoredPeers();
      const QJsonArray list = QJsonDocument::fromJson(ids.toUtf8()).array();
      if (!list.isEmpty()) text = co_await m_ctx.bind().mainLoadRecentPeersForAb(ids);
    }
    recent = readPeerList(QJsonDocument::fromJson(text.toUtf8()).array(), "getRecentPeers");
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "getRecentPeers: " + QString::fromUtf8(e.what());
    co_return;
  }
  if (recent.empty()) co_return;
  qCDebug(lcSession).noquote() << "sync from recent, len: " + QString::number(recent.size());
  try {
    std::shared_ptr<BaseAb> now = shared(current());
    if (now->writable() && now->pulledOk) co_await now->syncFromRecent(recent);
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "_syncFromRecentWithoutLock: " + QString::fromUtf8(e.what());
  }
}

}  // namespace app::models
