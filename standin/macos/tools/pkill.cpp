// pkill: the system's own, which matches processes the same way; only the call is recorded.
#include <unistd.h>

#include <cstdio>

#include "fake_tool.h"

int main(int argc, char** argv) {
  fake_tool::LogCall("pkill", argc, argv);
  argv[0] = const_cast<char*>("/usr/bin/pkill");
  ::execv(argv[0], argv);
  std::perror("pkill");
  return 3;
}
