/*
 * Carries out one IPC message and sends its answer, if it has one. The cases are tried in order:
 * Close, which ends the process; the configuration requests; the switch-sides request, which also
 * starts a registration in the background; and last the remaining kinds, whose answer is built by
 * a plain function and then sent. Several message types serve as both question and answer: an
 * empty value asks, and a message that arrives with its value filled in gets no reply.
 */
#include <libvelmoran/server/handler.h>

#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <enigo/macos/held_keys.h>
#include <libvelmoran/common/flags.h>
#include <libvelmoran/common/rendezvous_test.h>
#include <libvelmoran/platform/macos/system.h>
#include <libvelmoran/privacy_mode/privacy_mode.h>
#include <libvelmoran/server/connection.h>
#include <libvelmoran/server/ipc_server.h>
#include <libvelmoran/vumos_http/sync.h>
#include <vumo_common/config/files.h>
#include <vumo_common/config/identity.h>
#include <vumo_common/config/ipc_path.h>
#include <vumo_common/config/logging.h>
#include <vumo_common/config/service_settings.h>
#include <vumo_common/log.h>
#include <vumo_common/rendezvous_servers.h>
#include <vumo_common/service_helpers.h>
#include <vumo_common/utf8.h>

// Handed to posix_spawn so that the child gets this process's environment.
extern char** environ;

namespace libvelmoran::server {

namespace {

namespace config = vumo_common::config;
namespace d = ipc::data;
using ipc::Data;

// A path may hold arbitrary bytes; one that is not valid UTF-8 is dropped whole, so its field in
// the SystemInfo text is left empty.
std::string utf8_or_empty(const std::filesystem::path& path) {
  const std::string text = path.string();
  return vumo_common::is_valid_utf8(text) ? text : std::string();
}

// Suspends only the calling coroutine; other tasks on the executor run on meanwhile. The timer
// lives in the coroutine frame and so outlasts the wait.
boost::asio::awaitable<void> wait_for(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Ends the process the way a user-side server ends on request: when it was
// started plainly (by the app), it frees its socket and reopens the app first.
boost::asio::awaitable<void> close_sequence() {
  VLOG_INFO(kIpcLogTarget, "Receive close message");
  // Has to come before both exits below: _Exit runs no destructors and no atexit handlers, so
  // nothing would release the keys later.
  release_before_close(common::is_server());
  // With a launch option the process ends here and the app is not reopened. A parent sees -1 as
  // exit status 255.
  if (!common::launched_without_option()) std::_Exit(-1);
  std::error_code ignored;
  // This overload reports through the error code instead of throwing, so a socket file that cannot
  // be removed does not stop the restart.
  std::filesystem::remove(platform::macos::system_path(config::ipc_path("")), ignored);
  co_await wait_for(std::chrono::milliseconds(1500));
  const std::string open = platform::macos::tool_paths().open;
  const std::string app =
      platform::macos::system_path(fmt::format("/Applications/{}.app", config::config_app_name()));
  // The -n makes open start a new instance; without it, open would merely activate the app if it
  // is already running. The list must end in a null pointer.
  const char* argv[] = {open.c_str(), "-n", app.c_str(), nullptr};
  pid_t child;
  (void)::posix_spawn(&child, open.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ);
  // posix_spawn does not wait for the child and its result is ignored, so the process ends even if
  // the tool could not be started.
  co_await wait_for(std::chrono::milliseconds(300));
  std::_Exit(-1);
}

}  // namespace

void release_before_close(bool is_server) {
  enigo::macos::release_keys_at_exit();
  // The result is dropped, so a failure here does not keep the process from closing.
  if (is_server) (void)privacy_mode::turn_off_active_privacy_mode(0, ipc::PrivacyModeState::OffByPeer);
}

boost::asio::awaitable<void> send_answer(ipc::IpcConnection& connection, Data answer) {
  // The answer was taken by value, so this coroutine's frame owns it while the send is suspended.
  // After a failed send the function still returns normally, and the caller carries on.
  auto sent = co_await ipc::ipc_send(connection, std::move(answer));
  if (!sent) VLOG_DEBUG(kIpcLogTarget, "{:?}, {}", sent.error().message(), kIpcLogTarget);
}

namespace {

// The answer to every request but Close, the configuration requests and the
// switch-sides code, if it has one.
std::optional<Data> answer_request(Data& message) {
  // A Data holds one alternative at a time, so at most one of these branches applies and their
  // order does not matter.
  if (std::holds_alternative<d::SystemInfo>(message)) {
    return Data(d::SystemInfo{
        fmt::format("log_path: {}, config: {}, username: {}", utf8_or_empty(config::config_get_log_dir()),
                    utf8_or_empty(config::config_file_path("")), vumo_common::get_username())});
  }
  if (std::holds_alternative<d::ClickTime>(message)) return Data(d::ClickTime{connection::last_click_time()});
  if (std::holds_alternative<d::MouseMoveTime>(message))
    return Data(d::MouseMoveTime{connection::last_mouse_move_time()});
  if (std::holds_alternative<d::OnlineStatus>(message))
    return Data(d::OnlineStatus{config_get_online_state()});
  if (std::holds_alternative<d::NatType>(message)) return Data(d::NatType{config::config_get_nat_type()});
  if (auto* key = std::get_if<d::ConfirmedKey>(&message)) {
    if (key->c) return std::nullopt;
    // Left empty when the key is not confirmed: the asker still gets an answer and need not take
    // silence for a no.
    d::ConfirmedKey answer;
    if (config::config_get_key_confirmed()) {
      auto pair = config::config_get_key_pair();
      answer.c = std::make_pair(pair.first, pair.second);
    }
    return Data(std::move(answer));
  }
  if (std::holds_alternative<d::Deployed>(message)) {
    // Only raises flags and logs, so returning does not mean that a restart has taken place.
    connection::request_mediator_restart();
    return std::nullopt;
  }
  if (std::holds_alternative<d::TestRendezvousServer>(message)) {
    common::spawn_rendezvous_test();
    return std::nullopt;
  }
  if (auto* check = std::get_if<d::SwitchSidesUuid>(&message)) {
    // These names refer into the message, which the caller keeps alive. The answer repeats code,
    // peer and action, so it can be matched to its question.
    auto& [code, peer_id, action, result] = check->c;
    if (result) return std::nullopt;
    const auto uuid = connection::parse_uuid(code);
    // A code that does not parse gives false without reaching the grants. With Consume, a first
    // check of a valid grant gives true and a repeat gives false, because the first marked it as
    // used; any other action leaves it usable.
    const bool ok = uuid && connection::check_switch_sides_uuid(peer_id, *uuid,
                                                                action == ipc::SwitchSidesAction::Consume);
    return Data(d::SwitchSidesUuid{{code, peer_id, action, ok}});
  }
  if (auto* count = std::get_if<d::VideoConnCount>(&message)) {
    if (count->c) return std::nullopt;
    return Data(d::VideoConnCount{connection::video_connection_count()});
  }
  if (auto* sessions = std::get_if<d::ControllingSessionCount>(&message)) {
    // A report, not a question: the stored count feeds HasNoActiveConns, which answers false while
    // it is above 0.
    connection::set_controlling_session_count(sessions->c);
    return std::nullopt;
  }
  if (auto* question = std::get_if<d::HasNoActiveConns>(&message)) {
    if (question->c) return std::nullopt;
    return Data(d::HasNoActiveConns{connection::has_no_active_connections()});
  }
  // An answer goes out even when no connection has a permission set; the value inside it is then
  // empty.
  if (std::holds_alternative<d::ControlPermissionsRemoteModify>(message))
    return Data(d::ControlPermissionsRemoteModify{connection::aggregate_control_permissions()});
  // Everything else is dropped without an answer.
  return std::nullopt;
}

// The code the peer is to use, registered with the API server meanwhile; the
// answer does not wait for the registration.
boost::asio::awaitable<void> switch_sides_request(ipc::IpcConnection& connection, std::string peer_id) {
  const auto uuid = connection::new_uuid_v4();
  // Recorded before the code leaves the process, so the entry exists by the time anyone can
  // present the code.
  connection::record_switch_sides_request(peer_id, uuid);
  std::string code = connection::uuid_text(uuid);
  // Has to stand before code is moved into the answer. The handler ignores the exception, so a
  // failed registration neither stops the server nor changes what the client is told.
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor, vumos_http::register_switch_grant(code),
                        [](std::exception_ptr) {});
  Data answer = d::SwitchSidesRequest{std::move(code)};
  co_await send_answer(connection, std::move(answer));
}

}  // namespace

std::pair<int64_t, bool> config_get_online_state() {
  return {vumo_common::largest_server_latency(), config::config_get_key_confirmed()};
}

boost::asio::awaitable<void> handle_ipc_request(ipc::IpcConnection& connection, Data message) {
  // Both paths through close_sequence end in _Exit, so a Close gets no answer.
  if (std::holds_alternative<d::Close>(message)) {
    co_await close_sequence();
    co_return;
  }
  // Must come before answer_request, which would silently drop a configuration request as an
  // unknown kind. On false, the same message is examined further below.
  if (co_await handle_config_request(connection, message)) co_return;
  if (auto* request = std::get_if<d::SwitchSidesRequest>(&message)) {
    co_await switch_sides_request(connection, std::move(request->c));
    co_return;
  }
  // Built before the await: the answer's temporaries must not live across it.
  std::optional<Data> answer = answer_request(message);
  // Without a value nothing is sent, so the client cannot tell a message that was carried out
  // silently from one that was dropped.
  if (answer) co_await send_answer(connection, std::move(*answer));
}

}  // namespace libvelmoran::server
