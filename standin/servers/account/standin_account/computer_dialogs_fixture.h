// The fixture's data behind one computer's dialogs: Host update states with
// approvals that walk their phases on the server's clock, wake options and
// attempts whose magic packets really go out over UDP, WAN address records,
// group memberships, the administrator's groups and users, and cloud-backup
// sets served as ZIP files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "standin_account/account_fixture.h"

namespace standin {

// The site and the backup set `make run` and the tour download.
inline constexpr char kFixtureBackupSite[] = "0f0e0d0c-0b0a-4908-8706-050403020100";
inline constexpr char kFixtureBackupSet[] = "aaaabbbb-cccc-4ddd-8eee-ffff00001111";

// Six 0xFF, then the MAC's six bytes sixteen times; empty for a malformed MAC.
std::string magicPacket(const std::string& mac);
// A ZIP archive holding the one file, stored.
std::string zipOf(const std::string& name, const std::string& content);
// The bytes of the fixture's backup set.
std::string fixtureBackupZip();

class ComputerDialogsFixture {
 public:
  explicit ComputerDialogsFixture(std::int64_t start);

  struct Computer {
    std::string id;
    bool online = false;
  };
  // The answer to a request of one computer's dialogs (`what`: the path after
  // "/api/devices/{id}/"); none when the path is not one of theirs.
  std::optional<FixtureAnswer> device(const Computer& computer, bool admin, bool post,
                                      const std::string& what, const std::string& body, std::int64_t now);
  // /api/admin/... and the backup download; none for other paths.
  std::optional<FixtureAnswer> other(bool admin, bool post, const std::string& path, const std::string& body);

  // When a valid wake packet reached the computer: it checks in from then on.
  std::optional<std::int64_t> wokenAt(const std::string& id) const;
  // The phase of a running Host update, for the fleet's `hostUpdate`.
  std::optional<std::string> updatePhase(const std::string& id, std::int64_t now) const;
  // The group ids the computer belongs to, and every group's name.
  std::vector<std::string> groupsOf(const std::string& id) const;
  std::string groupName(const std::string& id) const;
  std::vector<std::pair<std::string, std::string>> allGroups() const { return groups_; }
  // Where helper packets go: the target adapter's directed broadcast on this port.
  void setHelperPort(int port) { helperPort_ = port; }

 private:
  struct Update {
    std::string installed, available;
    int build = 0;
    std::optional<std::int64_t> approvedAt;
  };
  struct Helper {
    std::string id, name, version, group, wan, previousWan;
    bool eligible = true, subnetIndependent = true;
    std::string address, mac;
  };
  struct Attempt {
    std::string method;
    std::int64_t at = 0;
    int port = 9;
    std::vector<std::string> helperIds;  // the ones asked, empty: automatic
    bool sent = false;                   // packets went out
    bool delivered = false;              // a packet reached the target
    bool rateLimited = false;
    std::string results;  // JSON of the deliveries once sent
  };
  struct WakeTarget {
    std::string wan, address, mac;
    int prefix = 8;
  };

  std::optional<FixtureAnswer> update(const Computer& c, bool post, const std::string& body,
                                      std::int64_t now);
  std::optional<FixtureAnswer> wake(const Computer& c, bool post, const std::string& what,
                                    const std::string& body, std::int64_t now);
  std::string wakeOptions(const Computer& c, std::int64_t now);
  void advance(const std::string& id, Attempt& a, std::int64_t now);
  std::vector<const Helper*> automaticHelpers(const std::string& id) const;
  std::string hex(int length);

  std::int64_t start_;
  std::mt19937_64 random_;
  std::map<std::string, Update> updates_;
  std::vector<Helper> helpers_;
  std::map<std::string, WakeTarget> wakeTargets_;
  std::map<std::string, std::map<std::string, Attempt>> attempts_;  // by computer, then method
  std::map<std::string, std::int64_t> woken_;
  std::map<std::string, std::pair<std::string, std::optional<std::int64_t>>> wan_;
  std::vector<std::pair<std::string, std::string>> groups_;  // id, name
  std::map<std::string, std::vector<std::string>> members_;
  std::vector<std::vector<std::string>> users_;  // id, name, email
  int helperPort_ = 9;
};

}  // namespace standin
