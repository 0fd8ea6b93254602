// A system tool that behaves the same here as on the Mac (pgrep, pkill, mktemp,
// chmod): the call is recorded and the system's own program runs it.
#include <unistd.h>

#include <cstdio>

#include "fake_tool.h"

#ifndef GLIM_REAL_TOOL
#error "GLIM_REAL_TOOL must name the system's program"
#endif

int main(int argc, char** argv) {
  fake_tool::LogCall(GLIM_TOOL_NAME, argc, argv);
  argv[0] = const_cast<char*>(GLIM_REAL_TOOL);
  ::execv(argv[0], argv);
  std::perror(GLIM_TOOL_NAME);
  return 3;
}
