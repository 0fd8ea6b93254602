// A computer that takes the account server's control tokens lets a session in
// only with a token issued for it, once.
#include <gmock/gmock.h>

#include <httplib.h>
#include <standin_account/account_fixture.h>
#include <standin_account/account_server.h>

#include "simulated.h"

namespace standin_test {
namespace {

constexpr const char* kFrontDesk = "418203557";  // the account fixture's dev-front-desk
constexpr const char* kStudio = "527730114";     // its dev-studio
constexpr int64_t kStream = 60;

class ControlTokens : public ::testing::Test {
 protected:
  void SetUp() override {
    Inbox::install();
    const json computer = {{"control_token", true}, {"password", "not-this"}, {"files", "files"}};
    json front = computer, studio = computer;
    front["id"] = kFrontDesk;
    studio["id"] = kStudio;
    useFixture(dir, {{"computers", {front, studio}},
                     {"control_tokens", {{"server", server.origin()}, {"ca", server.caFile()}}}});
  }
  void TearDown() override { Inbox::take(); }

  // A launch URL's control token for a fleet computer, as the technician gets it.
  std::string issue(const std::string& device) {
    httplib::SSLClient client("127.0.0.1", std::stoi(server.origin().substr(server.origin().rfind(':') + 1)));
    client.set_ca_cert_path(server.caFile().c_str());
    const json login = {{"email", standin::kFixtureEmail}, {"password", standin::kFixturePassword}};
    auto signedIn = client.Post("/api/login", login.dump(), "application/json");
    EXPECT_TRUE(signedIn && signedIn->status == 200);
    if (!signedIn) return {};
    const std::string cookie = signedIn->get_header_value("Set-Cookie");
    httplib::Headers headers{{"Cookie", cookie.substr(0, cookie.find(';'))}};
    auto launch = client.Post("/api/devices/" + device + "/connect", headers, R"({"mode":"desktop"})",
                              "application/json");
    EXPECT_TRUE(launch && launch->status == 200);
    if (!launch) return {};
    const std::string url = json::parse(launch->body).at("launchUrl");
    const auto from = url.find("password=") + 9;
    return url.substr(from, url.find('&', from) - from);
  }

  // The first answer of a new session given `password`: a message box's type, or "connection_ready".
  static std::string answer(uint8_t seed, const std::string& peer, const std::string& password) {
    EXPECT_EQ(addSession(seed, peer, password), R"(["",true])");
    // A stream each, so that what follows an admission stays out of the next answer.
    const int64_t stream = kStream + seed;
    startSession(stream, seed, peer);
    const auto items = Inbox::takeUntil(stream, [](const std::string& m) {
      return eventName(m) == "msgbox" || eventName(m) == "connection_ready";
    });
    if (items.empty()) return "nothing";
    const json e = eventOf(items.back());
    const std::string result = e["name"] == "msgbox" ? e["type"].get<std::string>() : "connection_ready";
    closeSession(stream, seed);
    return result;
  }

  TempDir dir;
  standin::AccountServer server{standin::FixtureMode{1767268800000}};
};

TEST_F(ControlTokens, OnlyAnUnusedTokenIssuedForTheComputerLetsItIn) {
  const std::string token = issue("dev-front-desk");
  ASSERT_THAT(token, ::testing::StartsWith("gsc_"));
  const std::string other = issue("dev-front-desk");
  const std::string studios = issue("dev-studio");

  const struct {
    const char* step;
    const char* peer;
    std::string password;
    const char* expected;
  } steps[] = {
      {"the fixture's password is not taken", kFrontDesk, "not-this", "re-input-password"},
      {"another computer's token", kFrontDesk, studios, "re-input-password"},
      {"a made-up token", kFrontDesk, "gsc_" + std::string(43, 'A'), "re-input-password"},
      {"its own token", kFrontDesk, token, "connection_ready"},
      {"the same token again", kFrontDesk, token, "re-input-password"},
      {"a second token of its own", kFrontDesk, other, "connection_ready"},
      // The foreign try above did not use the studio's token up.
      {"the studio's token at the studio", kStudio, studios, "connection_ready"},
      {"no token", kStudio, "", "input-password"},
  };
  uint8_t seed = 1;
  for (const auto& s : steps) EXPECT_EQ(answer(seed++, s.peer, s.password), s.expected) << s.step;
}

}  // namespace
}  // namespace standin_test
