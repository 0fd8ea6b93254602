// nc -z -U PATH: whether a process listens on the local socket at PATH (exit 0
// when a connection is accepted, 1 otherwise); nothing is sent.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fake_tool.h"

int main(int argc, char** argv) {
  fake_tool::LogCall("nc", argc, argv);
  bool scan = false, local = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-z") {
      scan = true;
    } else if (a == "-U") {
      local = true;
    } else if (a == "-zU" || a == "-Uz") {
      scan = local = true;
    } else {
      path = a;
    }
  }
  if (!scan || !local || path.empty()) {
    std::fprintf(stderr, "usage: nc -z -U path\n");
    return 2;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return 1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool open = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) ::close(fd);
  return open ? 0 : 1;
}
