// The account server's administration data: an audit log read page by page,
// the technicians with their signed-in sessions (ended one by one, all at once
// or with the technician disabled), the group activity of a group manager's
// groups, and the access document of users by computers, saved against its
// revision. Sessions belong to the account fixture; this side lists and ends them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "standin_account/account_fixture.h"

namespace standin {

// A group manager who is not an administrator: sees the group activity of the
// Warehouse group.
inline constexpr char kFixtureManagerEmail[] = "manager@glimmerstead.test";

class AdministrationFixture {
 public:
  struct Computer {
    std::string id, name, computerName, groupId;
  };
  AdministrationFixture(std::int64_t start, std::vector<Computer> computers);

  struct Caller {
    std::string email;
    bool admin = false;
    bool groupManager = false;
  };
  // `sessions`: the signed-in tokens to e-mails, which revokes change. None
  // when the path is not one of the administration paths.
  std::optional<FixtureAnswer> handle(const Caller& caller, const FixtureRequest& request,
                                      std::map<std::string, std::string>& sessions, std::int64_t now);
  // A disabled technician cannot sign in.
  bool disabled(const std::string& email) const;
  // The access document's revision as it stands.
  std::string revision() const { return std::to_string(revision_); }
  // Whether the user may reach the computer now.
  bool allowed(const std::string& userId, const std::string& computerId) const;

 private:
  struct User {
    std::string id, name, email;
    int disabled = 0;
    int emergencyAdministrator = 0;
    std::optional<std::string> kestraneId;
    bool locked = false;
    std::string lockedReason;
  };
  struct Group {
    std::string id, name;
    std::vector<std::string> users;
  };
  struct Session {
    std::string id, method;
    std::int64_t created = 0;
  };

  std::optional<FixtureAnswer> admin(const Caller& caller, const FixtureRequest& request,
                                     std::map<std::string, std::string>& sessions, std::int64_t now);
  FixtureAnswer audit(const FixtureRequest& request) const;
  FixtureAnswer sessionList(std::map<std::string, std::string>& sessions, std::int64_t now);
  FixtureAnswer groupActivity(const Caller& caller, const FixtureRequest& request) const;
  FixtureAnswer accessDocument(const Caller& caller) const;
  FixtureAnswer saveAccess(const Caller& caller, const std::string& body);
  std::vector<const Group*> groupsOf(const Caller& caller) const;
  const User* userOf(const std::string& id) const;
  User* userByEmail(const std::string& email);
  void record(const std::string& event, const std::string& actor, const User* subject, std::int64_t now);

  std::vector<Computer> computers_;
  std::vector<User> users_;
  std::vector<Group> groups_;
  std::map<std::string, std::set<std::string>> access_;  // user id to computer ids
  std::map<std::string, Session> sessionInfo_;           // by token
  std::vector<std::string> events_;                      // JSON texts, newest first
  std::vector<std::int64_t> eventTimes_;
  std::vector<std::string> connections_;  // JSON texts, newest first
  std::vector<std::int64_t> connectionTimes_;
  std::vector<std::string> connectionGroups_;
  int revision_ = 1;
  int nextSession_ = 1;
};

}  // namespace standin
