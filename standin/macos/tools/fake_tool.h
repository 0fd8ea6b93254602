// What every fake tool shares: the call log that tests read. When GLIM_FAKE_LOG
// names a folder, each call appends one line "<tool>\t<arg>\t<arg>..." to
// calls.log there.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fake_tool {

inline std::string LogFolder() {
  const char* v = std::getenv("GLIM_FAKE_LOG");
  return v ? v : "";
}

inline void LogCall(const char* tool, int argc, char** argv) {
  const std::string folder = LogFolder();
  if (folder.empty()) return;
  std::string line = tool;
  for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
  line += "\n";
  int fd = ::open((folder + "/calls.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace fake_tool
