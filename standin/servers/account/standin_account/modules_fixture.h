// A computer's modules on the account stand-in: the cloud-backup module (site,
// settings, status, activity, sets whose ZIPs the download serves) and the DDNS
// module. Saves check `revision` and ranges, then bump it; "discover" finishes
// after a few polls from a Windows-style folder tree; "sync" walks its phases
// on the server's clock and ends with a new verified set; DDNS checks wait for
// the provider's authorization page.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>

#include "standin_account/account_fixture.h"

namespace standin {

// The module id the app is built to give the DDNS module, and its domain.
inline constexpr char kFixtureDdnsModule[] = "dynlane";
inline constexpr char kFixtureDdnsDomain[] = "dynlane.example";
// A hostname another account owns, and one the technician's account owns.
inline constexpr char kFixtureForeignHostname[] = "taken";
inline constexpr char kFixtureOwnedHostname[] = "front-desk";
// A folder a discover or listing of which never finishes.
inline constexpr char kFixtureStuckPath[] = "/stuck";
// How long a sync takes on the server's clock.
inline constexpr std::int64_t kFixtureSyncMs = 30000;

class ModulesFixture {
 public:
  using Json = nlohmann::ordered_json;
  struct Computer {
    std::string id, platform;
  };

  explicit ModulesFixture(std::int64_t start);

  // The part of /api/devices/{id}/... after the id when it is a modules path.
  std::optional<FixtureAnswer> device(const Computer& c, bool post, const std::string& what,
                                      const std::string& body, std::int64_t now);
  // GET /api/modules/wrenfold/sites/{site}/backups/{set}/download of a set kept here.
  std::optional<FixtureAnswer> download(const std::string& path) const;
  // GET of the provider's authorization page (its path and query): the
  // session it names counts as signed in with the provider.
  std::optional<FixtureAnswer> authorizationPage(const std::string& path, const std::string& query);
  // The host put into authorization links (the provider's own by default).
  void setDdnsHost(std::string host) { ddnsHost_ = std::move(host); }

 private:
  struct Wrenfold {
    bool supported = true;
    bool compatible = true;
    std::string hostVersion = "0.3.18";
    Json site;  // null without one
    Json settings = Json::object();
    Json status = Json::object();
    Json sets = Json::array();
    int added = 0;
  };
  struct Ddns {
    bool enabled = false;
    Json hostname;
    int revision = 1;
    std::string session;                               // the authorization link's session
    bool authorized = false;                           // its page was fetched
    int waits = 0;                                     // checks still pending after the sign-in
    std::map<std::string, std::string> confirmations;  // id to hostname
  };
  struct Poll {
    std::string device, kind, path;
    int left = 2;
    std::int64_t started = 0;
  };

  Wrenfold& wrenfoldOf(const Computer& c);
  Ddns& ddnsOf(const std::string& id) { return ddns_[id]; }
  Json modules(const Computer& c);
  FixtureAnswer save(Wrenfold& w, const std::string& body, std::int64_t now);
  FixtureAnswer discovery(const Poll& p);
  FixtureAnswer syncAnswer(const std::string& device, Poll& p, std::int64_t now);
  FixtureAnswer listing(const std::string& path) const;
  FixtureAnswer ddnsStep(const Computer& c, const std::string& step, const std::string& body);
  std::string uuid();

  std::int64_t start_;
  std::mt19937_64 random_;
  std::string ddnsHost_ = kFixtureDdnsHost;
  std::map<std::string, Wrenfold> wrenfold_;
  std::map<std::string, Ddns> ddns_;
  std::map<std::string, Poll> polls_;  // by request id
};

}  // namespace standin
