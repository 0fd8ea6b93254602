// sleep: waits a hundredth of the time asked, so that scripts keep their order
// of events without making a test wait for real seconds.
#include <unistd.h>

#include <cstdlib>

#include "fake_tool.h"

int main(int argc, char** argv) {
  fake_tool::LogCall("sleep", argc, argv);
  if (argc != 2) return 1;
  char* end = nullptr;
  const double seconds = std::strtod(argv[1], &end);
  if (end == argv[1] || *end != '\0' || seconds < 0) return 1;
  ::usleep(static_cast<useconds_t>(seconds * 10000));
  return 0;
}
