// open [-g] [-n] [-a APP] PATH...: records the request in the call log; a
// missing path fails as the real tool does. "-a APP" launches the application
// as the caller, detached: APP/Contents/MacOS/<APP's name> without arguments.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fake_tool.h"

namespace {

bool Launch(const std::string& app) {
  std::string name = app;
  while (!name.empty() && name.back() == '/') name.pop_back();
  name = name.substr(name.rfind('/') + 1);
  if (!name.ends_with(".app")) return false;
  const std::string exe = app + "/Contents/MacOS/" + name.substr(0, name.size() - 4);
  if (::access(exe.c_str(), X_OK) != 0) return false;
  const pid_t middle = ::fork();
  if (middle < 0) return false;
  if (middle == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(middle, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  fake_tool::LogCall("open", argc, argv);
  std::string app;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-a" || a == "-b") {
      if (a == "-a" && i + 1 < argc) app = argv[i + 1];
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
  if (!app.empty() && !Launch(app)) {
    std::fprintf(stderr, "Unable to find application named '%s'\n", app.c_str());
    return 1;
  }
  return 0;
}
