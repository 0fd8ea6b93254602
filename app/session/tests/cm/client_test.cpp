// Incoming-connection records as the core writes them: kinds, lenient members,
// what fails a read, and the record written back.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <nlohmann/json.hpp>

#include "session/client.h"

namespace client_test {
namespace {

using app::models::Client;
using app::models::ClientReadError;
using app::models::ClientType;
using ojson = nlohmann::ordered_json;

// Supplies a complete record of 21 members, which the tests alter and pass as text to
// Client::fromJson. They then check the kind derived from the flags, which records raise
// ClientReadError, and what toJson writes. A fresh copy is returned on each call, so a member
// erased for one case is back for the next. The ordered JSON type keeps the members as listed,
// which the last test relies on when it compares the written text.
ojson full() {
  return ojson{{"id", 7},
               {"authorized", false},
               {"is_file_transfer", false},
               {"is_view_camera", false},
               {"is_terminal", false},
               {"port_forward", ""},
               {"name", "Anna"},
               {"avatar", ""},
               {"peer_id", "123"},
               {"keyboard", true},
               {"clipboard", true},
               {"audio", false},
               {"file", true},
               {"restart", false},
               {"recording", false},
               {"block_input", false},
               {"privacy_mode", false},
               {"disconnected", false},
               {"from_switch", false},
               {"in_voice_call", false},
               {"incoming_voice_call", false}};
}

// Goes through text to cross from one JSON library to the other. QJsonObject sorts its keys, so
// the order written by toJson cannot come from the input.
QJsonObject obj(const ojson& j) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(j.dump())).object();
}

TEST(ClientRecord, KindIsTheFirstFlagThatMatches) {
  // Each row clears one more flag, which shows the precedence. In the second row camera, terminal
  // and forward are all set, and camera wins.
  const struct {
    bool file, camera, terminal;
    const char* forward;
    ClientType type;
  } cases[] = {
      {true, true, true, "x:1", ClientType::file},
      {false, true, true, "x:1", ClientType::camera},
      {false, false, true, "x:1", ClientType::terminal},
      {false, false, false, "x:1", ClientType::portForward},
      {false, false, false, "", ClientType::remote},
  };
  for (const auto& c : cases) {
    ojson j = full();
    j["is_file_transfer"] = c.file;
    j["is_view_camera"] = c.camera;
    j["is_terminal"] = c.terminal;
    j["port_forward"] = c.forward;
    EXPECT_EQ(Client::fromJson(obj(j))->type(), c.type) << j.dump();
  }
}

TEST(ClientRecord, OnlyThreeMembersMayBeMissingOrNull) {
  for (const char* lenient : {"is_terminal", "avatar", "privacy_mode"}) {
    ojson gone = full(), null = full();
    gone.erase(lenient);
    null[lenient] = nullptr;
    for (const ojson& j : {gone, null}) {
      const auto c = Client::fromJson(obj(j));
      // Missing and null both have to read as false or as empty text.
      EXPECT_FALSE(c->isTerminal || c->privacyMode) << j.dump();
      EXPECT_TRUE(c->avatar.isEmpty());
    }
  }
  ojson j = full();
  // The keys come from the record itself, so the remaining 18 of the 21 are tried one by one. The
  // erasing is done on a copy, because removing from j would invalidate the iterator.
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string key = it.key();
    if (key == "is_terminal" || key == "avatar" || key == "privacy_mode") continue;
    ojson gone = full();
    gone.erase(key);
    EXPECT_THROW(Client::fromJson(obj(gone)), ClientReadError) << "without " << key;
  }
  // The three lenient members are lenient about absence and null alone: "no", false and 1 still
  // fail. The id has to be a whole number, so 7.5 fails as "7" does.
  const struct {
    const char* key;
    ojson value;
  } wrong[] = {{"id", "7"},           {"id", 7.5},       {"authorized", "true"}, {"name", 3},
               {"is_terminal", "no"}, {"avatar", false}, {"privacy_mode", 1},    {"from_switch", nullptr}};
  for (const auto& w : wrong) {
    ojson bad = full();
    bad[w.key] = w.value;
    EXPECT_THROW(Client::fromJson(obj(bad)), ClientReadError) << w.key << " = " << w.value.dump();
  }
}

TEST(ClientRecord, WritesTheTwentyOneMembersBackInOrder) {
  // The erased members have to be written all the same, with false and empty text, which are the
  // values full() holds for them.
  ojson given = full();
  given.erase("is_terminal");
  given.erase("avatar");
  given.erase("privacy_mode");
  given["name"] = "<b>Bo</b>";
  auto c = Client::fromJson(obj(given));
  // Set to a value other than zero, so it would stand out in the text if it were written.
  c->unreadCount = 4;
  ojson expected = full();
  expected["name"] = "<b>Bo</b>";
  EXPECT_EQ(c->toJson().dump(), expected.dump());
}

}  // namespace
}  // namespace client_test
