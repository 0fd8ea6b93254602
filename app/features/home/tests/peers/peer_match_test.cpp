// Which peers a list shows and in what order: the sort keys, the search and the
// address book's tag filter, over a small fixture of peers with awkward texts.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "session/peer_match.h"
#include "support/qt_app.h"

namespace app::models {
namespace {

Peer dayPeer(QString id, QString alias = {}, QString host = {}, QString user = {}, bool online = false,
             QString note = {}) {
  Peer p;
  p.id = std::move(id);
  p.alias = std::move(alias);
  p.hostname = std::move(host);
  p.username = std::move(user);
  p.online = online;
  p.note = std::move(note);
  return p;
}

QStringList ids(const std::vector<Peer>& peers) {
  QStringList out;
  for (const Peer& p : peers) out << p.id;
  return out;
}

const std::vector<Peer> kDay{
    dayPeer("300", "zeta", "b-host", "Carl", true),
    dayPeer("100", "", "A-host", "bob", false, "Spare KEY in drawer"),
    dayPeer("200", "Alpha", "c-host", "", true),
    dayPeer("050", "", "", "anna", false),
    dayPeer("400", "beta", "a-host", "Anna", false),
};

TEST(PeerSort, EachKeyOrdersAsTheMenuSays) {
  const struct {
    const char* key;
    QStringList order;
  } cases[] = {
      // Alias when there is one, else the id, code unit by code unit: digits,
      // then upper case, then lower case.
      {"Remote ID", {"050", "100", "200", "400", "300"}},
      // Lower-cased host names; the empty one first; equal keys keep their order.
      {"Remote Host", {"050", "100", "400", "300", "200"}},
      {"Username", {"200", "050", "400", "100", "300"}},
      // Online first; each side keeps the delivered order.
      {"Status", {"300", "200", "100", "050", "400"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<Peer> peers = kDay;
    sortPeers(peers, QString::fromLatin1(c.key));
    EXPECT_EQ(ids(peers), c.order);
  }
}

TEST(PeerSort, TheRecentListAndUnknownKeys) {
  // The recent list keeps the order the core delivered, whatever the key.
  EXPECT_EQ(ids(matchPeers(kDay, {}, QStringLiteral("Status"), PeerTabIndex::recent, true)),
            (QStringList{"300", "100", "200", "050", "400"}));
  // A key that is none of the four sorts as "Remote ID".
  for (const char* key : {"", "remote id", "Colour"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(isPeerSortValue(QString::fromLatin1(key)));
    EXPECT_EQ(ids(matchPeers(kDay, {}, QString::fromLatin1(key), PeerTabIndex::fav, false)),
              (QStringList{"050", "100", "200", "400", "300"}));
  }
}

TEST(PeerSearch, TrimmedAndCaseFoldedOverTheShownTexts) {
  const struct {
    const char* text;
    PeerTabIndex tab;
    QStringList found;
  } cases[] = {
      {"", PeerTabIndex::fav, {"050", "100", "200", "400", "300"}},
      {"   ", PeerTabIndex::fav, {"050", "100", "200", "400", "300"}},
      {"  A-HOST ", PeerTabIndex::fav, {"100", "400"}},
      {"anna", PeerTabIndex::lan, {"050", "400"}},
      {"alp", PeerTabIndex::recent, {"200"}},
      {"00", PeerTabIndex::fav, {"100", "200", "400", "300"}},
      // The note counts only in the address book and the accessible devices.
      {"key", PeerTabIndex::recent, {}},
      {"KEY", PeerTabIndex::ab, {"100"}},
      {"drawer", PeerTabIndex::group, {"100"}},
      {"nobody", PeerTabIndex::fav, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ids(matchPeers(kDay, QString::fromLatin1(c.text), QStringLiteral("Remote ID"), c.tab, false)),
              c.found);
  }
}

// Records the core could send that no window should trip over.
TEST(PeerSearch, BadRecordsStaySearchable) {
  const QString longName(5000, u'w');
  std::vector<Peer> odd{dayPeer("", "", "", ""), dayPeer("1", longName, "host"), dayPeer("1", "", "dup-host"),
                        dayPeer("2", "", "ünïcode-Höst", "", false)};
  odd[3].platform = QStringLiteral("Plan 9");
  EXPECT_EQ(
      ids(matchPeers(odd, QStringLiteral("dup"), QStringLiteral("Remote ID"), PeerTabIndex::fav, false)),
      (QStringList{"1"}));
  EXPECT_EQ(
      ids(matchPeers(odd, QStringLiteral("HÖST"), QStringLiteral("Remote ID"), PeerTabIndex::fav, false)),
      (QStringList{"2"}));
  EXPECT_EQ(
      matchPeers(odd, QStringLiteral("www"), QStringLiteral("Remote ID"), PeerTabIndex::fav, false).size(),
      1u);
  EXPECT_EQ(matchPeers(odd, {}, QStringLiteral("Remote Host"), PeerTabIndex::fav, false).size(), 4u)
      << "duplicates and empty records are all kept";

  // A list leaves out the record that does not read and keeps the rest; a
  // peer read is never online.
  const std::vector<Peer> read = app::models::readPeerList(
      QJsonDocument::fromJson(
          R"([{"id":"6","alias":3},{"id":"7","tags":["a",1,"b"],"online":true,"hostname":null},"x"])")
          .array(),
      "test");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].id, "7");
  EXPECT_EQ(read[0].tags, (QStringList{"a", "b"}));
  EXPECT_FALSE(read[0].online);
  EXPECT_EQ(read[0].getId(), "7");
}

TEST(PeerTags, TheAddressBookFilter) {
  const QStringList none, work{"work"}, home{"home"}, both{"work", "home"};
  const struct {
    QStringList selected;
    bool intersection;
    QStringList peerTags;
    bool passes;
  } cases[] = {
      {{}, false, work, true},
      {{"Untagged", "work"}, false, none, true},
      {{"Untagged", "work"}, false, work, true},
      {{"Untagged", "work"}, false, home, false},
      {{"Untagged"}, false, none, true},
      {{"Untagged"}, false, work, false},
      {{"work", "home"}, true, both, true},
      {{"work", "home"}, true, work, false},
      {{"work", "home"}, false, work, true},
      {{"work"}, false, none, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.selected.join(u',') + u'/' + c.peerTags.join(u',')).toStdString());
    EXPECT_EQ(hitTag(c.selected, c.peerTags, c.intersection), c.passes);
  }
}

}  // namespace
}  // namespace app::models
