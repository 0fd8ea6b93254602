// The account server's own data for `make run`, the tour and the page's tests:
// accounts with passwords (one asks for a code), a fresh token per sign-in,
// browser and e-mail sign-in, and a fleet whose Hosts check in on their own
// schedules, so computers turn online, checking and offline as its clock runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace standin {

// The fixture's sign-in accounts; the README names the first.
inline constexpr char kFixtureEmail[] = "tech@glimmerstead.test";
inline constexpr char kFixturePassword[] = "glimmer-demo";
inline constexpr char kFixtureTwoStepEmail[] = "twostep@glimmerstead.test";
inline constexpr char kFixtureTwoStepCode[] = "246810";
// An account whose connections are paused and which is given no computers.
inline constexpr char kFixturePausedEmail[] = "paused@glimmerstead.test";
// Kind prefixes of the account server's tokens.
inline constexpr char kSessionPrefix[] = "gss_";
inline constexpr char kCallbackCodePrefix[] = "gsk_";
inline constexpr char kEmailCodePrefix[] = "gse_";
// The DDNS provider's authorization host, as the app is built to expect.
inline constexpr char kFixtureDdnsHost[] = "ddns.glimmerstead.test";

struct FixtureAnswer {
  int status = 200;
  std::string body = "{}";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType = "application/json";
};

class AdministrationFixture;
class ComputerDialogsFixture;
class QuickSupportFixture;
class SharingFixture;
class ModulesFixture;

// The host name in launch URLs: the relay on the account server's own host, as
// the app is built to expect.
std::string fixtureServiceHost();

struct SharingFixtureHost;

struct FixtureRequest {
  std::string method, path, cookie, body;
  std::map<std::string, std::string> query;
  // The path as sent, still encoded; the decoded `path` when empty.
  std::string target;
};

class AccountFixture {
 public:
  // `origin`: where the server listens; `start`: its clock at the start, in
  // milliseconds since the epoch (the Hosts' schedules count from it).
  AccountFixture(std::string origin, std::int64_t start);
  ~AccountFixture();

  FixtureAnswer handle(const FixtureRequest& request, std::int64_t now);
  // The link of the last sign-in e-mail, as a browser would open it; empty before one.
  std::string lastEmailLink() const { return lastEmailLink_; }
  // The data behind one computer's dialogs.
  ComputerDialogsFixture& computerDialogs() { return *dialogs_; }
  // The audit log, technicians, sessions, group activity and access.
  AdministrationFixture& administration() { return *admin_; }
  QuickSupportFixture& quickSupport() { return *quickSupport_; }
  // Sharing, Host invitations and rollouts.
  SharingFixture& sharing() { return *sharing_; }
  // The computers' modules.
  ModulesFixture& modules() { return *modules_; }

 private:
  struct Account {
    std::string email, password, code, name, role, userLevel;
    bool remoteEnabled = true;
    bool fleet = true;  // sees the fleet; none otherwise
  };
  struct Pending {
    std::string state, pollToken, code, email;
    int port = 0;
    bool remembered = false;
  };
  enum class Schedule { steady, stopping, never };
  struct Host {
    std::string id, velmoranId, siteName, pcName, platform, group, groupName;
    Schedule schedule;
    bool paused = false;
    // Further record members, as the server sends them (a JSON object text).
    std::string extra = "{}";
  };
  struct Grant {
    std::string deviceId;
    bool used = false;
  };

  std::string token(const std::string& prefix, int length);
  std::string hex(int length);
  const Account* accountOf(const std::string& cookie) const;
  FixtureAnswer signedIn(const Account& account, bool remembered);
  FixtureAnswer login(const std::string& body);
  FixtureAnswer start(const std::string& body, bool email);
  FixtureAnswer complete(const std::string& body, bool email);
  FixtureAnswer browserPage(const FixtureRequest& request);
  FixtureAnswer me(const Account& account) const;
  FixtureAnswer devices(const Account& account, std::int64_t now) const;
  FixtureAnswer device(const Account& account, const FixtureRequest& request, std::int64_t now);
  bool onlineAt(const Host& host, std::int64_t now) const;
  Host* hostOf(const std::string& id);
  FixtureAnswer launch(const Host& host, const std::string& body);
  std::vector<SharingFixtureHost> sharingHosts(const Account& account, std::int64_t now);

  std::string origin_;
  std::int64_t start_;
  std::mt19937_64 random_;
  std::vector<Account> accounts_;
  std::vector<Host> hosts_;
  std::map<std::string, std::string> sessions_;  // token to e-mail
  std::map<std::string, Pending> pending_;       // by poll token
  std::string lastEmailLink_;
  std::map<std::string, Grant> grants_;  // by control token
  std::unique_ptr<ComputerDialogsFixture> dialogs_;
  std::unique_ptr<AdministrationFixture> admin_;
  std::unique_ptr<QuickSupportFixture> quickSupport_;
  std::unique_ptr<SharingFixture> sharing_;
  std::unique_ptr<ModulesFixture> modules_;

 public:
  // Whether the control token was issued for the peer ID and is unused; a
  // true answer uses it up.
  bool claimControlToken(const std::string& token, const std::string& peerId);
};

}  // namespace standin
