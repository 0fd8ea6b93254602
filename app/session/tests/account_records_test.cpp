// The records of the API server's accounts and peers: how each reads the
// server's JSON, what a wrong type does, and the forms written back.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "session/account_records.h"
#include "session/peer.h"

namespace app::models {
namespace {

// JSON literals become objects here and pass through a record's fromJson, after which the tests
// look at the members read, the errors thrown and the keys written back. A literal that does not
// parse fails the test with its text; otherwise it would turn into an empty object and look like a
// record full of defaults. Depending on the member, a wrong type falls back to the default or
// throws std::runtime_error, and the tests fix which. The login request goes the other way: it is
// filled in by hand and then written.
QJsonObject obj(const char* text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
  return doc.object();
}

TEST(PeerRecord, ReadsDefaultsAndOddTypes) {
  const Peer empty = Peer::fromJson({});
  EXPECT_EQ(empty, Peer{});
  // The member is an optional, so this asks that no value is present, not that the value is false.
  EXPECT_FALSE(empty.sameServer);
  EXPECT_FALSE(empty.forceAlwaysRelay);

  // The relay flag travels as text: "true" sets it and is written back as text, while the JSON
  // boolean true further down reads as false. A number for the note gives an empty note, not an
  // error.
  const Peer relay = Peer::fromJson(obj(R"({"forceAlwaysRelay":"true","note":5,"same_server":true})"));
  EXPECT_TRUE(relay.forceAlwaysRelay);
  EXPECT_EQ(relay.toJson().value("forceAlwaysRelay"), QJsonValue("true"));
  EXPECT_TRUE(relay.note.isEmpty());
  EXPECT_EQ(relay.sameServer, std::optional(true));
  EXPECT_FALSE(Peer::fromJson(obj(R"({"forceAlwaysRelay":true})")).forceAlwaysRelay);

  // These members are strict, unlike the note and the relay flag above: a wrong type fails the
  // whole read.
  for (const char* bad : {R"({"alias":5})", R"({"tags":"a"})", R"({"same_server":"yes"})", R"({"id":[1]})"})
    EXPECT_THROW(Peer::fromJson(obj(bad)), std::runtime_error) << bad;
}

TEST(PeerRecord, WrittenForms) {
  Peer p = Peer::fromJson(obj(R"({"id":"1","hash":"h","loginName":"ln","tags":["t"],"rdpPort":"3389"})"));
  const QJsonObject full = p.toJson();
  // The full form writes 15 keys though five were given, with the unset same_server as null.
  // Reading it back has to give an equal record, so null must count as unset.
  EXPECT_EQ(full.size(), 15);
  EXPECT_EQ(full.value("same_server"), QJsonValue(QJsonValue::Null));
  EXPECT_EQ(Peer::fromJson(full), p);
  // The custom form has 6 keys without the hash; passing true adds it, which makes 7.
  EXPECT_EQ(p.toCustomJson(false).size(), 6);
  EXPECT_FALSE(p.toCustomJson(false).contains("hash"));
  EXPECT_EQ(p.toCustomJson(true).size(), 7);
  EXPECT_EQ(p.toCustomJson(true).value("hash"), "h");
  const QJsonObject group = p.toGroupCacheJson();
  EXPECT_EQ(group.value("login_name"), "ln");
  // The group cache writes "login_name", which the full read does not take.
  EXPECT_TRUE(Peer::fromJson(group).loginName.isEmpty());
}

TEST(LoginRequestRecord, OptionalKeysAndDeviceInfo) {
  LoginRequest code;
  code.id = "123";
  code.uuid = "u-1";
  code.type = "email_code";
  code.verificationCode = "K7Q2XB";
  code.secret = "s";
  // Text that is not JSON yields an empty object, and the key is still written with that object.
  code.deviceInfo = loginDeviceInfo("not json");
  const QJsonObject json = code.toJson();
  // Members left unset are dropped from the output, not written as null. autoLogin was not set
  // here either, yet it is written as true.
  EXPECT_FALSE(json.contains("username"));
  EXPECT_FALSE(json.contains("password"));
  EXPECT_FALSE(json.contains("tfaCode"));
  EXPECT_EQ(json.value("autoLogin"), QJsonValue(true));
  EXPECT_EQ(json.value("deviceInfo"), QJsonValue(QJsonObject()));
  EXPECT_EQ(json.value("verificationCode"), "K7Q2XB");
  EXPECT_EQ(loginDeviceInfo(R"({"os":"macOS"})").value("os"), "macOS");
}

TEST(UserRecord, StatusAdminAndTypes) {
  // A status of 0 or -1 is written back as it came, while 2 reads as normal and is written as 1,
  // the same as a missing status. The admin flag takes the boolean true but not the text "true".
  const struct {
    const char* json;
    UserStatus status;
    int written;
    bool admin;
  } cases[] = {
      {R"({"status":0})", UserStatus::kDisabled, 0, false},
      {R"({"status":-1})", UserStatus::kUnverified, -1, false},
      {R"({"status":2,"is_admin":true})", UserStatus::kNormal, 1, true},
      {R"({"is_admin":"true","verifier":null})", UserStatus::kNormal, 1, false},
  };
  for (const auto& c : cases) {
    const UserPayload u = UserPayload::fromJson(obj(c.json));
    EXPECT_EQ(u.status, c.status) << c.json;
    EXPECT_EQ(u.toJson().value("status").toInt(), c.written) << c.json;
    EXPECT_EQ(u.isAdmin, c.admin) << c.json;
  }
  for (const char* bad : {R"({"name":1})", R"({"note":1})", R"({"verifier":3})", R"({"email":{}})"})
    EXPECT_THROW(UserPayload::fromJson(obj(bad)), std::runtime_error) << bad;
  // The email is type-checked on reading, as the list above shows, but is left out when the record
  // is written.
  EXPECT_FALSE(
      UserPayload::fromJson(obj(R"({"name":"a","email":"e","is_admin":true})")).toJson().contains("email"));
}

TEST(LoginResponseRecord, MembersAndWrongTypes) {
  const LoginResponse r = LoginResponse::fromJson(
      obj(R"({"type":"email_check","tfa_type":"tfa_check","secret":"s","user":{"name":"tom"}})"));
  EXPECT_EQ(r.type, std::optional<QString>("email_check"));
  EXPECT_EQ(r.tfaType, std::optional<QString>("tfa_check"));
  ASSERT_TRUE(r.user);
  EXPECT_EQ(r.user->name, "tom");
  // A null user counts as none, whereas text in its place throws, and so does a wrong type inside
  // the nested user.
  EXPECT_FALSE(LoginResponse::fromJson(obj(R"({"user":null})")).user);
  for (const char* bad : {R"({"access_token":1})", R"({"user":"tom"})", R"({"user":{"name":2}})"})
    EXPECT_THROW(LoginResponse::fromJson(obj(bad)), std::runtime_error) << bad;
}

TEST(PeerPayloadRecord, PlatformAndInfo) {
  // The platform name is searched for within the text: "Ubuntu Linux 22.04" gives Linux although
  // the word stands in the middle. Text that names no known system gives an empty platform, as
  // does a missing one.
  const struct {
    const char* os;  // null: no "os"
    QString platform;
  } cases[] = {
      {"macOS / 14.2", "Mac OS"},
      {"Windows / 11", "Windows"},
      {"Ubuntu Linux 22.04", "Linux"},
      {"android", "Android"},
      {"Solaris", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    QJsonObject info{{"username", "u"}, {"device_name", "box"}};
    if (c.os) info.insert("os", c.os);
    const Peer p = PeerPayload::fromJson({{"id", "9"}, {"info", info}, {"user_name", "ln"}}).toPeer();
    EXPECT_EQ(p.platform, c.platform) << (c.os ? c.os : "none");
    EXPECT_EQ(p.hostname, "box");
    EXPECT_EQ(p.loginName, "ln");
  }
  // A list where the info object belongs is read as empty, and a null status is accepted, while a
  // status of "1" or 1.5 throws below.
  const PeerPayload listed = PeerPayload::fromJson(obj(R"({"id":"9","info":[1],"status":null})"));
  EXPECT_TRUE(listed.info.isEmpty());
  EXPECT_TRUE(listed.toPeer().username.isEmpty());
  for (const char* bad : {R"({"status":"1"})", R"({"status":1.5})", R"({"user":1})", R"({"user_name":2})"})
    EXPECT_THROW(PeerPayload::fromJson(obj(bad)), std::runtime_error) << bad;
}

TEST(RequestExceptionRecord, TextForm) {
  const RequestException e(404, "Not Found");
  EXPECT_EQ(e.toString(), "RequestException, statusCode: 404, error: Not Found");
  EXPECT_STREQ(e.what(), "RequestException, statusCode: 404, error: Not Found");
}

}  // namespace
}  // namespace app::models
