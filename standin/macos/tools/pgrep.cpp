// pgrep: the system's own, which matches processes the same way; only the call is recorded.
#include <unistd.h>

#include <cstdio>

#include "fake_tool.h"

int main(int argc, char** argv) {
  fake_tool::LogCall("pgrep", argc, argv);
  argv[0] = const_cast<char*>("/usr/bin/pgrep");
  ::execv(argv[0], argv);
  std::perror("pgrep");
  return 3;
}
