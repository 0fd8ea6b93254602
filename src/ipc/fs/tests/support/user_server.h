// A user's server for the service's tests: the stand-in program, installed at a
// path of the test's choosing (the app's executable, or somewhere else), run
// as a child that answers each request by script.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace libvelmoran::testing {

struct UserServerReply {
  enum class Kind { Answer, Half, Silent };
  Kind kind = Kind::Answer;
  std::string frame;  // the payload text to answer with

  static UserServerReply answer(std::string frame) { return {Kind::Answer, std::move(frame)}; }
  static UserServerReply half(std::string frame) { return {Kind::Half, std::move(frame)}; }
  static UserServerReply silent() { return {Kind::Silent, {}}; }
};

// Variant name of a request -> what the server does with it; any other request
// makes it close the connection.
using UserServerScript = std::map<std::string, UserServerReply>;

class UserServer {
 public:
  // Copies the stand-in to `program` and starts it there, listening on
  // `socket` (as `uid`, when given); returns once it listens.
  UserServer(const std::filesystem::path& program, const std::string& socket, const UserServerScript& script,
             std::optional<uid_t> uid = std::nullopt);
  ~UserServer();
  UserServer(const UserServer&) = delete;
  UserServer& operator=(const UserServer&) = delete;

  bool listening() const { return listening_; }
  // The requests it received so far, as their texts.
  std::vector<std::string> requests() const;

 private:
  std::filesystem::path work_;
  pid_t pid_ = -1;
  bool listening_ = false;
};

// The app's main executable under the test's system root, where the service
// expects the user's server.
std::filesystem::path app_executable();

}  // namespace libvelmoran::testing
