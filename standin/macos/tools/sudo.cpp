// sudo [-H] [-u USER|#UID] COMMAND...: runs the command, as UID when started by
// root; records the call.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_tool.h"

int main(int argc, char** argv) {
  fake_tool::LogCall("sudo", argc, argv);
  int i = 1;
  long uid = -1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string a = argv[i];
    if (a == "-u" && i + 1 < argc) {
      std::string user = argv[++i];
      if (user.empty() || user[0] != '#') {
        std::fprintf(stderr, "sudo: unknown user %s\n", user.c_str());
        return 1;
      }
      uid = std::strtol(user.c_str() + 1, nullptr, 10);
    }
  }
  if (i >= argc) return 1;
  if (uid >= 0 && ::geteuid() == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(uid)) != 0 || ::setuid(uid_t(uid)) != 0) return 1;
  }
  ::execv(argv[i], argv + i);
  std::perror("sudo");
  return 1;
}
