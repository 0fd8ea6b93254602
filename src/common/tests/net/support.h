// What the network tests of the service core share: a temporary system root
// with the configuration in its home, a runtime thread for the loopback
// stand-ins, and the user's server on its main channel.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <libvelmoran/platform/macos/testing/test_root.h>
#include <test_store.h>
#include <user_server.h>

namespace libvelmoran::common::testing {

// Waits for a condition that another thread or process brings about; false
// when it still does not hold at the deadline.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class ServiceNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto home = root_("/home");
    std::filesystem::create_directories(home);
    if (const char* saved = std::getenv("HOME")) saved_home_ = saved;
    ::setenv("HOME", home.c_str(), 1);
    vumo_common::testing::use_test_store(vumo_common::testing::test_store_setup(home));
    runtime_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    stop_runtime();
    user_server_.reset();
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }

  void stop_runtime() {
    work_.reset();
    io_.stop();
    if (runtime_.joinable()) runtime_.join();
  }

  // The user's server on uid 0's main channel, in a folder of root's alone.
  void serve_user_side(const libvelmoran::testing::UserServerScript& script) {
    const auto folder = root_("/tmp/Velmoran-0");
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    user_server_.reset();
    user_server_ = std::make_unique<libvelmoran::testing::UserServer>(libvelmoran::testing::app_executable(),
                                                                      (folder / "ipc").string(), script);
    ASSERT_TRUE(user_server_->listening());
  }

  libvelmoran::testing::TempRoot root_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
      io_.get_executor()};
  std::thread runtime_;
  std::unique_ptr<libvelmoran::testing::UserServer> user_server_;
  std::optional<std::string> saved_home_;
};

}  // namespace libvelmoran::common::testing
