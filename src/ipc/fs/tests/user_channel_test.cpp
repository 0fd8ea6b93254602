// The service trusts a user's server with what it answers only when the socket's
// folder and the serving process are that user's and the app's; and it takes a
// server on its own channel for a live service only when it is root running
// the service's own executable.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <libvelmoran/ipc/fs/ipc_fs.h>
#include <libvelmoran/ipc/message.h>
#include <libvelmoran/platform/macos/testing/test_root.h>
#include <test_store.h>
#include <user_server.h>

namespace libvelmoran::ipc::fs {
namespace {

namespace stdfs = std::filesystem;
using libvelmoran::testing::TempRoot;
using libvelmoran::testing::UserServer;
using libvelmoran::testing::UserServerReply;

class UserChannel : public ::testing::Test {
 protected:
  void SetUp() override { vumo_common::testing::use_test_store(); }

  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    std::optional<T> result;
    boost::asio::co_spawn(
        context_,
        [&result, op = std::move(operation)]() mutable -> boost::asio::awaitable<void> {
          result.emplace(co_await std::move(op));
        },
        [](std::exception_ptr error) {
          if (error) std::rethrow_exception(error);
        });
    context_.restart();
    while (!result) context_.run_one();
    return std::move(*result);
  }

  // Asks the user's server for its options over a trusted connection; the
  // error text when the connection is refused.
  std::string ask() {
    return run([]() -> boost::asio::awaitable<std::string> {
      auto connection = co_await connect_user_server(0, 1000);
      if (!connection) co_return connection.error().message();
      Data question = data::Options{};
      if (!co_await ipc_send(*connection, std::move(question))) co_return "send failed";
      auto answer = co_await ipc_next_timeout(*connection, 1000);
      if (!answer || !*answer) co_return "no answer";
      co_return std::string(data_name(**answer));
    }());
  }

  stdfs::path folder() const { return root_("/tmp/Velmoran-0"); }
  std::string socket() const { return (folder() / "ipc").string(); }
  void make_folder(mode_t mode, uid_t owner) const {
    stdfs::create_directories(folder());
    ASSERT_EQ(::chmod(folder().c_str(), mode), 0);
    ASSERT_EQ(::chown(folder().c_str(), owner, owner), 0);
  }

  TempRoot root_;
  boost::asio::io_context context_;
  const libvelmoran::testing::UserServerScript script_ = {
      {"Options", UserServerReply::answer(R"({"t":"Options","c":{}})")}};
};

TEST_F(UserChannel, TheAppOfTheUserInTheUsersOwnFolderIsTrusted) {
  make_folder(0700, 0);
  UserServer server(libvelmoran::testing::app_executable(), socket(), script_);
  ASSERT_TRUE(server.listening());
  EXPECT_EQ(ask(), "Options");
}

TEST_F(UserChannel, AnUntrustedFolderOrServerIsRefusedBeforeAnyExchange) {
  const struct {
    const char* name;
    mode_t mode;
    uid_t owner;
    bool link;
    bool foreign_program;
    std::optional<uid_t> server_uid;
    std::string error;
  } cases[] = {
      {"folder open to others", 0755, 0, false, false, std::nullopt, "untrusted ipc folder: "},
      {"folder of another user", 0700, 4242, false, false, std::nullopt, "untrusted ipc folder: "},
      {"folder is a link", 0700, 0, true, false, std::nullopt, "untrusted ipc folder: "},
      {"another program", 0700, 0, false, true, std::nullopt, "untrusted user server of uid 0: runs '"},
      {"another user's server", 0700, 0, false, false, 4242,
       "untrusted user server of uid 0: peer_uid=Some(4242)"},
  };
  for (const auto& c : cases) {
    stdfs::remove_all(folder());
    stdfs::remove_all(root_("/real"));
    if (c.link) {
      stdfs::create_directories(root_("/real"));
      ::chmod(root_("/real").c_str(), 0700);
      stdfs::create_directory_symlink(root_("/real"), folder());
    } else {
      // Another user's server makes its socket in a folder it may write, which
      // then gets the owner and mode of a good one.
      make_folder(c.server_uid ? 0777 : c.mode, c.server_uid ? 0 : c.owner);
    }
    const stdfs::path program =
        c.foreign_program ? root_("/Users/someone/Velmoran") : libvelmoran::testing::app_executable();
    UserServer server(program, socket(), script_, c.server_uid);
    ASSERT_TRUE(server.listening()) << c.name;
    if (c.server_uid) make_folder(c.mode, c.owner);
    const std::string error = ask();
    EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
    EXPECT_TRUE(server.requests().empty()) << c.name;
  }
}

// A server that answers the liveness question on the service's channel is a
// live service only when it is the service: root, its executable.
TEST_F(UserChannel, OnlyTheServiceItselfCountsAsALiveService) {
  const stdfs::path folder = root_("/tmp/Velmoran-service");
  stdfs::create_directories(folder);
  ::chmod(folder.c_str(), 0711);
  const std::string socket = (folder / "ipc_service").string();
  const std::string records = encode_data(data::SyncConfig{ConfigPair()}).value();
  {
    UserServer squatter(root_("/Users/someone/service"), socket,
                        {{"SyncConfig", UserServerReply::answer(records)}});
    ASSERT_TRUE(squatter.listening());
    EXPECT_FALSE(run(probe_running_server("_service")));
    EXPECT_EQ(squatter.requests().size(), 0u);
  }
  // This very program answering is the service.
  stdfs::remove(socket);
  LocalAcceptor acceptor(context_, boost::asio::local::stream_protocol::endpoint(socket));
  boost::asio::co_spawn(
      context_,
      [&acceptor]() -> boost::asio::awaitable<void> {
        auto connection = co_await ipc_accept(acceptor);
        if (!connection) co_return;
        auto question = co_await ipc_decode_data(*connection);
        if (!question) co_return;
        Data answer = data::SyncConfig{ConfigPair()};
        co_await ipc_send(*connection, std::move(answer));
      },
      boost::asio::detached);
  EXPECT_TRUE(run(probe_running_server("_service")));
}

}  // namespace
}  // namespace libvelmoran::ipc::fs
