// chown: the system's own, with the group "wheel" (absent here) read as group 0.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fake_tool.h"

int main(int argc, char** argv) {
  fake_tool::LogCall("chown", argc, argv);
  std::vector<std::string> args(argv, argv + argc);
  for (auto& a : args) {
    const auto colon = a.find(':');
    if (colon != std::string::npos && a.substr(colon + 1) == "wheel") a = a.substr(0, colon) + ":0";
  }
  std::vector<char*> argv2;
  args[0] = "/bin/chown";
  for (auto& a : args) argv2.push_back(a.data());
  argv2.push_back(nullptr);
  ::execv(argv2[0], argv2.data());
  std::perror("chown");
  return 3;
}
