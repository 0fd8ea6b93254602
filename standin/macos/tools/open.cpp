// open [-g] [-n] [-a APP] PATH...: records the request in the call log and
// starts nothing; a missing path fails as the real tool does.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "fake_tool.h"

int main(int argc, char** argv) {
  fake_tool::LogCall("open", argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-a" || a == "-b") {
      ++i;
      continue;
    }
    if (!a.empty() && a[0] == '-') continue;
    struct stat st {};
    if (::stat(a.c_str(), &st) != 0) {
      std::fprintf(stderr, "The file %s does not exist.\n", a.c_str());
      return 1;
    }
  }
  return 0;
}
