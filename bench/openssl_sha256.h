// The digest `openssl dgst -sha256` prints for a file: the baseline the update
// checks are measured against. Runs the tool by absolute path and waits for it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

extern char** environ;

inline std::string openssl_sha256(const std::filesystem::path& file) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // "-r" prints the bare hex digest first, as the coreutils tools do.
  std::string program = "/usr/bin/openssl", dgst = "dgst", sha = "-sha256", bare = "-r", path = file.string();
  char* argv[] = {program.data(), dgst.data(), sha.data(), bare.data(), path.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; rc == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  ::close(out[0]);
  int status = 0;
  if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      text.size() < 64)
    throw std::runtime_error("openssl dgst failed");
  return text.substr(0, 64);
}
