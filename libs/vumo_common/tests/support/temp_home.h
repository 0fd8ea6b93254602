// A fresh home folder per test: HOME points at it, the process gets a new test
// configuration store (test_store.h), and the folder is removed afterwards.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace vumo_common::testing {

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& home() const { return home_; }
  // Where the configuration files of the default application name live.
  std::filesystem::path config_dir() const;

 private:
  std::filesystem::path home_;
  std::string saved_home_;
  bool had_home_ = false;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);
// Permission bits of a file or folder (for example 0600).
unsigned mode_of(const std::filesystem::path& path);

}  // namespace vumo_common::testing
