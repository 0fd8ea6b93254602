// The address books the signed-in account sees on the API server: the book
// list and its pull, the current book, the cache of them in the core, adding
// IDs and tags, editing and removing peers and tags, the switches of the
// address-book page, and the sync of the current book with recent sessions.
//
// Use: `PeerLists::of(ctx).ab`. Its views read the reactive members and the
// current book (`current()`); every change goes through the operations here.
// Book kinds: `Ab` (a book of the current interface, personal or shared),
// `LegacyAb` (the one whole book of older servers) and `DummyAb` (the empty
// placeholder); only their common face `BaseAb` is public.
#pragma once

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QProperty>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/call_scope.h"
#include "session/peers.h"

namespace app {
class WindowContext;
}

namespace app::models {

inline const QString kMyAddressBook = QStringLiteral("My address book");
inline const QString kLegacyAddressBook = QStringLiteral("Legacy address book");
inline const QString kDummyAddressBook = QStringLiteral("dummpy");

// What a forced pull reloads; none: only what was never pulled.
enum class ForcePullAb { current, listAndCurrent };

// One book as the server lists it; "info" is kept as it came.
struct AbProfile {
  QString guid;
  QString name;
  QString owner;
  QJsonValue info;
  int rule = 0;  // 1 read-only, 2 read/write, 3 full control
};
// "Read-only", "Read/Write", "Full Control" (translated), else the number.
QString shareRuleDesc(WindowContext& ctx, int rule);

// The tags of a book's tags answer with their colours; an entry without a
// text "name" is skipped and logged, a colour that is no number in range is
// left out.
struct AbTags {
  QStringList tags;
  QMap<QString, qint64> colours;
};
AbTags readAbTags(const QJsonArray& list);
// One shared book of the profile list; none when a text member has another
// type (logged).
std::optional<AbProfile> readAbProfile(const QJsonObject& profile);

// The legacy book as "/api/ab/get" answers it: "data" holds the text of
// {tags, peers, tag_colors} (the colours a text of their own).
struct LegacyBook {
  QStringList tags;
  std::vector<Peer> peers;
  QMap<QString, qint64> tagColors;
  int licensedDevices = 0;
};
LegacyBook readLegacyAb(const QJsonObject& answer);
// The "data" text pushed to "/api/ab"; peers carry their "hash".
QString legacyAbText(const QStringList& tags, const std::vector<Peer>& peers,
                     const QMap<QString, qint64>& colours);

// One book of the core's address-book cache.
struct CachedAddressBook {
  QString guid;
  QStringList tags;
  std::vector<Peer> peers;
  QMap<QString, qint64> tagColors;
};
// The cache's books in order: the legacy book and those with a name and a
// guid. A tag colour that is no number in range is left out.
std::vector<std::pair<QString, CachedAddressBook>> readAddressBookCache(const QJsonObject& cache);

// The members of each book peer that a recent session of the same id changes
// ("username", "hostname", "platform", and "hash" in the personal book), with
// its "id"; peers without a change are left out.
std::vector<QJsonObject> syncChanges(const std::vector<Peer>& book, const std::vector<Peer>& recent,
                                     bool personal);
// One book of the address-book cache as JSON text (its peers in their
// address-book form, with "hash" only `withHash`), and the cache of such
// entries. Written directly: JSON objects built first cost several times more
// than the text alone.
QString abCacheEntry(const QString& name, const QString& guid, const QStringList& tags,
                     const std::vector<Peer>& peers, const QMap<QString, qint64>& colours, bool withHash);
QString abCacheText(const QString& tokenHash, const QStringList& entries);

// The core's "sync_peer_hash_password_to_personal_ab" (a password saved for
// a peer) reaches the personal book through the window's global container.
void routePersonalHashSync(WindowContext& ctx);

class AbModel;

class BaseAb {
 public:
  explicit BaseAb(AbModel& model) : m_model(model) {}
  virtual ~BaseAb() = default;
  BaseAb(const BaseAb&) = delete;
  BaseAb& operator=(const BaseAb&) = delete;

  QProperty<std::vector<Peer>> peers;
  QProperty<QStringList> tags;
  QProperty<QMap<QString, qint64>> tagColorMap;
  QProperty<QStringList> tagSelection;
  QProperty<QString> bookPullError;
  QProperty<QString> bookPushError;
  QProperty<bool> bookLoading{false};
  bool pullRunning = false;
  bool pulledOk = false;

  virtual QString name() const = 0;
  // The personal or the legacy book.
  bool isPersonal() const;
  // Who may add, edit and remove: never the placeholder; the legacy and the
  // personal book; a shared book of rule 2 or 3.
  virtual bool writable() const = 0;
  // A shared book's profile; none for the other kinds.
  virtual const AbProfile* profile() const { return nullptr; }
  bool isLegacy() const { return name() == kLegacyAddressBook && !profile(); }
  bool tagContainBy(const QString& tag) const;
  // Keeps only the tags the book holds in a peer map's "tags".
  void removeNonExistentTags(QJsonObject& peer) const;
  std::vector<QRgb> coloursInUse() const;
  const Peer* findPeer(const QString& id) const;

  // A pull of the book; a second one while it runs returns at once.
  QCoro::Task<void> pullAb(bool quiet);
  virtual QCoro::Task<bool> pullAbImpl(bool quiet) = 0;
  // The first error text, none on success.
  virtual QCoro::Task<std::optional<QString>> addPeers(const std::vector<QJsonObject>& maps) = 0;
  virtual QCoro::Task<bool> addTags(const QStringList& tags, const QMap<QString, qint64>& colours) = 0;
  virtual QCoro::Task<void> syncFromRecent(const std::vector<Peer>& recent) = 0;
  // The edits: each answers whether the server took it.
  virtual QCoro::Task<bool> deletePeers(const QStringList& ids) = 0;
  // Sets members of one peer: "alias", "note", "tags", "password", "hash".
  virtual QCoro::Task<bool> updatePeer(const QString& id, const QJsonObject& changes) = 0;
  virtual QCoro::Task<bool> renameTag(const QString& old, const QString& name) = 0;
  virtual QCoro::Task<bool> setTagColor(const QString& tag, qint64 colour) = 0;
  virtual QCoro::Task<bool> deleteTag(const QString& tag) = 0;

 protected:
  AbModel& m_model;
};

class AbModel {
 public:
  explicit AbModel(WindowContext& ctx);
  ~AbModel();

  // The list of the address-book tab: the current book's peers.
  Peers peersModel;
  QProperty<QString> currentName;
  // Bumped whenever books come or go.
  QProperty<int> booksRevision{0};
  QProperty<QString> listPullError;
  QProperty<bool> legacyServer{false};
  QProperty<bool> tagSortOn{false};
  // Peers must have all selected tags rather than one.
  QProperty<bool> filterByIntersection{false};
  // Of the current book; follow it as it changes.
  QProperty<bool> currentAbLoading;
  QProperty<QStringList> selectedTags;
  QProperty<QStringList> currentAbTags;
  QProperty<QString> abPullError;
  QProperty<QString> currentAbPushError;
  QProperty<bool> currentAbEmpty;

  WindowContext& ctx() { return m_ctx; }
  // The current book, or the placeholder.
  BaseAb& current() const;
  BaseAb* book(const QString& name) const;
  bool isPersonal() const { return current().isPersonal(); }
  bool currentWritable() const { return current().writable(); }
  bool legacy() const { return legacyServer.value(); }
  QStringList currentTags() const { return current().tags.value(); }
  QStringList bookNames() const;
  QString translatedName(const QString& name) const;
  QStringList addressBooksCanWrite() const;
  std::vector<Peer> allPeers() const;
  QStringList idExistIn(const QString& id) const;
  bool idContainByCurrent(const QString& id) const;
  std::optional<Peer> find(const QString& id) const;
  QStringList getPeerTags(const QString& id) const;
  std::optional<QString> getdefaultSharedPassword() const;
  QColor getCurrentAbTagColor(const QString& tag) const;
  int maxPeersPerBook() const { return m_maxPeersPerBook; }
  bool bookListReady() const { return m_bookListReady; }
  bool firstPullDone() const { return m_firstPullDone; }
  bool fullRecentSyncDue() const { return m_fullRecentSyncDue; }
  std::optional<QString> personalGuid() const { return m_personalGuid; }

  // Pulls the book list and/or the current book.
  QCoro::Task<void> pullAb(std::optional<ForcePullAb> force);
  // True: the list and the current book; false: only what was never pulled.
  QCoro::Task<void> pullAb(bool force);
  QCoro::Task<void> setCurrentName(QString name);
  void trySetCurrentToLast();
  void setSelectedTags(const QStringList& tags);
  void unsetSelectedTags() { setSelectedTags({}); }
  void clearPullErrors();

  // Each answers an error text, none on success.
  QCoro::Task<std::optional<QString>> addIdToCurrent(QString id, QString alias, QString password,
                                                     QStringList tags, QString note);
  QCoro::Task<std::optional<QString>> addPeersTo(std::vector<QJsonObject> maps, QString name);
  QCoro::Task<bool> addTags(QStringList tags);
  // Shows the "exceed_max_devices" toast when the current book is full.
  bool isCurrentAbFull();

  // The edits of the current book (the shared password: of the named book).
  QCoro::Task<bool> changeAlias(QString alias, QString id);
  QCoro::Task<bool> changeNote(QString id, QString note);
  QCoro::Task<bool> changeTagForPeers(QStringList ids, QStringList tags);
  QCoro::Task<bool> changeSharedPassword(QString bookName, QString id, QString password);
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash);
  QCoro::Task<bool> deletePeers(QStringList ids);
  QCoro::Task<bool> renameTag(QString old, QString name);
  QCoro::Task<bool> setTagColor(QString tag, QColor colour);
  QCoro::Task<bool> deleteTag(QString tag);

  // The switches of the page: "sync-ab-tags", "filter-ab-by-intersection",
  // "sync-ab-with-recent-sessions"; on only when "Y".
  bool shouldSortTags() const;
  bool filterAbTagByIntersection() const;
  bool shouldSyncAb() const;
  // "Y", else "N" in a custom client and "" otherwise.
  QString switchValue(bool on) const;
  QCoro::Task<void> setShouldAsync(bool on);
  QCoro::Task<void> setSortTags(bool on);
  QCoro::Task<void> setFilterByIntersection(bool on);

  // Reads the books the core cached, once, and only when they were cached for
  // the stored access token.
  QCoro::Task<void> loadCache();
  // Empties the books and the core's cache of them; the limit stays known.
  QCoro::Task<void> reset();

  void addPeerUpdateListener(std::function<void()> listener);
  void removePeerUpdateListener();

  // For the books.
  void setListPullError(const QString& error, bool quiet, std::optional<int> statusCode);
  void signOutAfter401();
  void saveCache();
  void refreshTab();
  QCoro::Task<void> pullNonLegacyAfterChange(std::optional<QString> name);
  // One sync tick of the main window's timer (every 500 ms).
  void syncTick();

 private:
  QCoro::Task<void> pullAbNow(std::optional<ForcePullAb> force);
  QCoro::Task<void> pullAbInner(std::optional<ForcePullAb> force, bool quiet);
  QCoro::Task<bool> getPersonalAbGuid(bool quiet);
  QCoro::Task<bool> getAbSettings(bool quiet);
  QCoro::Task<bool> getSharedAbProfiles(std::vector<AbProfile>& profiles, bool quiet);
  void buildList(const std::vector<AbProfile>& profiles);
  QCoro::Task<void> setCurrentNameNow(const QString& name);
  QCoro::Task<void> syncFromRecent();
  QCoro::Task<void> afterEdit(std::shared_ptr<BaseAb> book, bool refresh);
  QCoro::Task<bool> editCurrent(std::function<QCoro::Task<bool>(BaseAb&)> edit);
  std::shared_ptr<BaseAb> shared(const BaseAb& book) const;
  void deserializeCache(const QJsonObject& cache);
  void callbackPeerUpdate();
  QCoro::Task<void> writeSwitch(QString key, bool on);
  void startSyncTimer();

  WindowContext& m_ctx;
  std::vector<std::shared_ptr<BaseAb>> m_books;
  std::shared_ptr<BaseAb> m_dummy;
  std::optional<QString> m_personalGuid;
  std::function<void()> m_peerUpdateListener;
  bool m_fullRecentSyncDue = true;
  bool m_recentSyncRunning = false;
  int m_syncTickCount = 0;
  bool m_cacheLoadTried = false;
  bool m_firstPullDone = false;
  bool m_bookListReady = false;
  int m_maxPeersPerBook = 0;
  bool m_listPullRunning = false;
  bool m_syncTimerStarted = false;
  // A list request was refused with 401 during this pull.
  bool m_unauthorized = false;
  CallScope m_scope{m_ctx};
};

}  // namespace app::models
