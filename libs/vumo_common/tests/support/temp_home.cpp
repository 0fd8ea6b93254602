/*
 * Gives each test its own HOME and store, with small file helpers beside it. HOME is set before
 * the store is installed, because the default test store follows HOME.
 */
#include "temp_home.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_store.h"

namespace vumo_common::testing {

void TempHome::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "glim-home-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path. A failed assertion
  // leaves SetUp before HOME is changed.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  home_ = pattern;
  if (const char* old = std::getenv("HOME")) {
    // Keeps an unset HOME apart from an empty one, so TearDown can restore either.
    had_home_ = true;
    saved_home_ = old;
  }
  ::setenv("HOME", home_.c_str(), 1);
  use_test_store();
}

void TempHome::TearDown() {
  // Nothing of this test's store reaches the next test, nor writes into the folder once it is gone.
  use_test_store();
  if (had_home_) {
    ::setenv("HOME", saved_home_.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  std::error_code ec;
  // With an error code, a failed cleanup neither throws nor fails the test.
  std::filesystem::remove_all(home_, ec);
}

std::filesystem::path TempHome::config_dir() const {
  return home_ / "Library" / "Preferences" / "com.tulvane.Velmoran";
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  // Lies outside the 07777 mask, so it cannot equal a real mode.
  if (::stat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

}  // namespace vumo_common::testing
