// The fixture's sharing, Host invitations and Host update rollouts: share
// targets with group revisions that change with the group's members, shares
// that invite new users by a one-use link (an address at the bouncing domain
// fails to receive it), invitations that expire on the server's clock and are
// installed by test control, and rollouts that update one Host at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin_account/account_fixture.h"

namespace standin {

// Addresses at this domain bounce: their invitation e-mail fails.
inline constexpr char kFixtureBouncingDomain[] = "@bounce.glimmerstead.test";
// Each Host of a rollout takes this long on the server's clock.
inline constexpr std::int64_t kRolloutHostMs = 60000;

// A computer as sharing and rollouts see it.
struct SharingFixtureHost {
  std::string id, name, pcName;
  bool online = false;
  std::vector<std::pair<std::string, std::string>> groups;  // id, name
};

class SharingFixture {
 public:
  using Host = SharingFixtureHost;

  SharingFixture(std::string origin, std::int64_t start);

  // The answer for /api/sharing/..., /api/shares, /api/host-invites... and
  // /api/admin/host-updates...; none for other paths.
  std::optional<FixtureAnswer> handle(const std::string& account, bool admin, const FixtureRequest& request,
                                      const std::vector<Host>& hosts, std::int64_t now);
  // A Host registered with the invitation: false when it is not pending.
  bool installInvite(const std::string& id, const std::string& computerName, std::int64_t now);
  // A Host's version after the rollouts so far.
  std::string installedVersion(const std::string& id, std::int64_t now) const;

 private:
  struct Invite {
    std::string id, account, groupName, url;
    std::int64_t createdAt = 0, expiresAt = 0;
    std::optional<std::int64_t> installedAt;
    std::optional<std::string> computerName;
    bool revoked = false;
  };
  struct RolloutItem {
    std::string id, name, fromVersion;
    bool skipped = false;  // offline at the start
  };
  struct Rollout {
    std::string id;
    std::int64_t startedAt = 0;
    std::optional<std::int64_t> stopAt;  // when stopping was asked
    std::vector<RolloutItem> items;
  };

  std::optional<FixtureAnswer> sharing(const std::string& account, bool admin, const FixtureRequest& r,
                                       const std::vector<Host>& hosts);
  std::optional<FixtureAnswer> invites(const std::string& account, const FixtureRequest& r,
                                       const std::vector<Host>& hosts, std::int64_t now);
  std::optional<FixtureAnswer> rollouts(bool admin, const FixtureRequest& r, const std::vector<Host>& hosts,
                                        std::int64_t now);
  std::string inviteJson(const Invite& i, std::int64_t now) const;
  std::string rolloutJson(const Rollout& r, std::int64_t now) const;
  bool rolloutRunning(const Rollout& r, std::int64_t now) const;
  std::string token(int length);

  std::string origin_;
  std::uint64_t seed_;
  int nextId_ = 1;
  std::vector<Invite> invites_;
  std::vector<Rollout> rollouts_;
  std::vector<std::string> setupLinks_;
};

}  // namespace standin
