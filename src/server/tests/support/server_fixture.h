// A real IPC server on a thread of its own, serving a channel under a
// temporary system root with its configuration in a temporary home, and a
// blocking client that speaks raw frames to it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <libvelmoran/ipc/data.h>
#include <libvelmoran/platform/macos/testing/test_root.h>
#include <libvelmoran/server/ipc_server.h>

namespace libvelmoran::server::testing {

// One connection, with blocking calls and a time limit on every wait.
class RawClient {
 public:
  explicit RawClient(const std::string& socket_path);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send_bytes(std::string_view bytes);
  bool send_frame(std::string_view payload);
  bool send(const ipc::Data& message);
  // Ends our side of the stream, as a peer that gives up mid-message.
  void shutdown_write();
  // The next frame's payload; none when the server closed the connection or
  // nothing came within the limit (closed() tells which).
  std::optional<std::string> receive_frame(std::chrono::milliseconds limit = std::chrono::seconds(5));
  std::optional<ipc::Data> receive(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Waits until the server closes the connection; false when it stays open past the limit.
  bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool closed() const { return closed_; }

 private:
  bool read_exact(char* out, size_t n, std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  bool closed_ = false;
};

// One frame: its header (1 to 4 bytes) and the payload.
std::string frame_of(std::string_view payload);
std::string encoded(const ipc::Data& message);
// Asks for the configuration on the connection; none when no SyncConfig came.
std::optional<ipc::ConfigPair> ask_config(RawClient& client);

class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts serving the channel; false when the set-up failed (error() tells why).
  bool start(const std::string& postfix = "_service", ServerLimits limits = {});
  void stop();
  const std::string& socket_path() const { return socket_path_; }
  const std::string& error() const { return error_; }
  std::filesystem::path home() const { return root_.path() / "home"; }
  std::filesystem::path config_dir() const;

  libvelmoran::testing::TempRoot root_;

 private:
  boost::asio::io_context runtime_;
  std::thread thread_;
  std::string socket_path_;
  std::string error_;
  std::string saved_home_;
};

}  // namespace libvelmoran::server::testing
