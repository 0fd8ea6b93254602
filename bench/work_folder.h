// A folder of the run's own for the stand-in core: its fixture, a "files"
// folder for the computers' files and the home the core keeps its stores in.
// Removed when the program ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace bench {

class WorkFolder {
 public:
  WorkFolder(const char* name, const char* fixture) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    std::filesystem::create_directories(path_ / "files");
    std::ofstream(path_ / "fixture.json") << fixture;
    setenv("HOME", (path_ / "home").c_str(), 1);
  }
  ~WorkFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace bench
