/*
 * Runs a local HTTPS server that plays the account service for a client under test. GET and POST
 * requests share one handler, which records the request, waits while its method and path are held,
 * then answers from what the caller set, from the fixture, or from a small built-in login. The
 * public methods run on the caller's threads and change the same state under one mutex. The
 * constructor returns only once the server loop is running, and the destructor wakes waiting
 * requests before it stops and joins that loop.
 */
#include "standin_account/account_server.h"
#include "standin_account/sharing_fixture.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <release_feed/test_ca.h>

#include "standin_account/account_fixture.h"
#include "standin_account/computer_dialogs_fixture.h"
#include "standin_account/modules_fixture.h"
#include "standin_account/quick_support_fixture.h"

namespace standin {

namespace {

std::string freshFolder() {
  // mkdtemp rewrites the X's in place and creates the folder, so the string must be writable and
  // afterwards holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "account-server-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("account server: no temporary folder");
  return pattern;
}

}  // namespace

struct AccountServer::Impl {
  // Members are built in declaration order, which matters here: the folder must exist for the CA,
  // and the CA's files must exist before the server loads them.
  Impl(std::string token, std::string dir)
      : sessionToken(std::move(token)),
        folder(std::move(dir)),
        ca(release_feed::TestCa::Create(folder, {"localhost"})),
        server(ca.cert_file.c_str(), ca.key_file.c_str()) {}

  // Browsers accept a __Host- cookie only with Secure, Path=/ and no Domain, so the login answer's
  // Set-Cookie has to keep those attributes.
  std::string cookie() const { return "__Host-qx_session=" + sessionToken; }

  // Reads fixedTime, so the caller must hold the mutex.
  std::int64_t now() const {
    if (fixedTime) return *fixedTime;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    AccountAnswer answer;
    {
      std::unique_lock lock(mutex);
      // Recorded before any wait, so a test can see that a held request has arrived.
      requests.push_back({req.method, req.path, req.get_header_value("Origin"),
                          req.get_header_value("Accept"), req.get_header_value("Cookie"),
                          req.get_header_value("Content-Type"), req.body,
                          req.get_header_value("Authorization"), req.target});
      // The wait gives up the mutex, so other requests go on. Answers are looked up afterwards, so
      // one set during the hold is the one sent.
      released.wait(lock, [&] { return stopping || !held.count({req.method, req.path}); });
      if (stopping) return;
      if (auto it = answers.find({req.method, req.path}); it != answers.end()) {
        answer = it->second;
      } else if (fixture) {
        FixtureRequest r{req.method, req.path, req.get_header_value("Cookie"), req.body, {}, req.target};
        for (const auto& [k, v] : req.params) r.query.emplace(k, v);
        // The fixture runs with the mutex held, so requests reach it one at a time.
        FixtureAnswer f = fixture->handle(r, now());
        answer = {f.status, f.body, f.contentType, f.headers};
      } else if (req.method == "POST" && req.path == "/api/login") {
        answer = {200,
                  R"({"remembered":false})",
                  "application/json",
                  {{"Set-Cookie", cookie() + "; Path=/; Secure; HttpOnly; SameSite=Lax"}}};
      } else {
        answer = {404, R"({"error":"Not found."})"};
      }
      // The whole Cookie header must match; a second cookie beside the session makes the check
      // fail.
      const bool signedIn = req.get_header_value("Cookie") == cookie() ||
                            req.get_header_value("Authorization") == "Bearer " + sessionToken;
      // This also replaces an answer set by the caller. With a fixture, the sign-in check is left
      // to it.
      if (!fixture && req.path != "/api/login" && !signedIn) answer = {401, R"({"error":"Sign in."})"};
      if (answer.hold) {
        // Only shutdown ends this wait; release() does not.
        released.wait(lock, [this] { return stopping; });
        return;
      }
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.streamLength || answer.streamChunked)
      stream(res, answer);
    else
      res.set_content(answer.body, answer.contentType);
  }

  // Writes the generated body a piece at a time, so that no copy of it is held.
  void stream(httplib::Response& res, const AccountAnswer& answer) {
    // The provider runs after handle() has returned, so it needs its own copies of these values
    // and takes the mutex itself.
    const std::int64_t length = answer.streamLength.value_or(std::numeric_limits<std::int64_t>::max());
    const std::int64_t cut = answer.streamCut.value_or(length);
    const std::optional<std::int64_t> stall = answer.streamStall;
    auto provide = [this, length, cut, stall](std::size_t offset, httplib::DataSink& sink) {
      const auto at = std::int64_t(offset);
      // Reaching the length ends the body normally. Reaching an earlier cut returns false, which
      // makes httplib drop the connection with the body incomplete.
      if (at >= cut || at >= length) {
        if (at >= length) sink.done();
        return at >= length;
      }
      if (stall && at >= *stall) {
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return stopping || streamReleased; });
        if (stopping) return false;
      }
      // Pieces are at most 65536 bytes and stop exactly at a cut or stall. With length 200000 and
      // cut 100000, they end at 65536 and 100000, and the next call fails.
      std::int64_t end = std::min({at + (1 << 16), cut, length});
      if (stall && at < *stall) end = std::min(end, *stall);
      std::string piece(std::size_t(end - at), '\0');
      // Each byte depends only on its absolute offset, so a reader can check any part: byte 65536
      // is 65536 % 251 = 25.
      for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = char((offset + i) % 251);
      return sink.write(piece.data(), piece.size());
    };
    if (answer.streamLength)
      res.set_content_provider(std::size_t(length), answer.contentType,
                               [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return provide(offset, sink);
                               });
    else
      res.set_chunked_content_provider(answer.contentType,
                                       [body = answer.body](std::size_t offset, httplib::DataSink& sink) {
                                         // The chunked form sends the answer's own text, copied
                                         // into the lambda because the answer is gone by then.
                                         if (offset < body.size())
                                           return sink.write(body.data() + offset, body.size() - offset);
                                         sink.done();
                                         return true;
                                       });
  }

  const std::string sessionToken;
  const std::string folder;
  release_feed::TestCa ca;
  httplib::SSLServer server;
  std::thread thread;
  int port = 0;
  // Guards the fields below it. The port needs no guard, as it is set before the server thread
  // starts.
  mutable std::mutex mutex;
  // Held requests, held answers and stalled streams all wait here for different conditions, so
  // wakers must use notify_all.
  std::condition_variable released;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, AccountAnswer> answers;
  std::vector<AccountRequest> requests;
  std::set<std::pair<std::string, std::string>> held;
  std::unique_ptr<AccountFixture> fixture;
  std::optional<std::int64_t> fixedTime;
  bool streamReleased = false;
};

// The delegated constructor has already started the server, so origin() knows the port and the
// lock is needed. The time is set first because the fixture is created with now().
AccountServer::AccountServer(FixtureMode mode) : AccountServer(std::string()) {
  std::lock_guard lock(impl_->mutex);
  impl_->fixedTime = mode.time;
  impl_->fixture = std::make_unique<AccountFixture>(origin(), impl_->now());
}

AccountServer::AccountServer(std::string sessionToken)
    : impl_(std::make_unique<Impl>(std::move(sessionToken), freshFolder())) {
  if (!impl_->server.is_valid()) throw std::runtime_error("account server: bad test certificate");
  // The handler and the thread keep this pointer, so the object must stay at one address while the
  // server runs.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  // The client keeps one connection for a whole page; a server that closed it
  // after a few requests would cut off a POST (never sent again) on its way.
  impl_->server.set_keep_alive_max_count(100000);
  impl_->server.set_keep_alive_timeout(300);
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("account server: cannot listen on 127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // A stop before the loop runs would be lost, and the loop would never end.
  while (!impl_->server.is_running()) std::this_thread::yield();
}

AccountServer::~AccountServer() {
  {
    // Setting the flag under the mutex keeps a waiter from missing it between its check and its
    // sleep. A handler left waiting would keep the join below from returning.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->released.notify_all();
  impl_->server.stop();
  impl_->thread.join();
  std::error_code ignored;
  std::filesystem::remove_all(impl_->folder, ignored);
}

std::string AccountServer::origin() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port);
}

std::string AccountServer::caFile() const {
  return impl_->ca.ca_file;
}

void AccountServer::releaseStream() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->streamReleased = true;
  }
  impl_->released.notify_all();
}

void AccountServer::answer(const std::string& method, const std::string& path, AccountAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  // One flag serves all streams, so setting any answer makes stalls take effect again.
  impl_->streamReleased = false;
  impl_->answers[{method, path}] = std::move(answer);
}

std::vector<AccountRequest> AccountServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t AccountServer::count(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  // Counts requests of either method, held ones included.
  for (const AccountRequest& r : impl_->requests) n += r.path == path;
  return n;
}

void AccountServer::unanswer(const std::string& method, const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers.erase({method, path});
}

void AccountServer::hold(const std::string& method, const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->held.insert({method, path});
}

void AccountServer::release(const std::string& method, const std::string& path) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held.erase({method, path});
  }
  impl_->released.notify_all();
}

std::int64_t AccountServer::time() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->now();
}

// The clock then stands still at this value until the next call.
void AccountServer::setTime(std::int64_t millisecondsSinceEpoch) {
  std::lock_guard lock(impl_->mutex);
  impl_->fixedTime = millisecondsSinceEpoch;
}

int AccountServer::openDdnsAuthorization(const std::string& url) {
  const auto path = url.find("/account/");
  const auto query = url.find("?session=");
  std::lock_guard lock(impl_->mutex);
  if (!impl_->fixture || path == std::string::npos || query == std::string::npos) return 404;
  // "?session=" has 9 characters, so a URL ending in /account/a?session=abc gives the path
  // /account/a and the session abc.
  const auto page =
      impl_->fixture->modules().authorizationPage(url.substr(path, query - path), url.substr(query + 9));
  return page ? page->status : 404;
}

void AccountServer::setDdnsHost(const std::string& host) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->fixture) impl_->fixture->modules().setDdnsHost(host);
}

void AccountServer::setWakeHelperPort(int port) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->fixture) impl_->fixture->computerDialogs().setHelperPort(port);
}

void AccountServer::endQuickSupport(const std::string& reason) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->fixture) impl_->fixture->quickSupport().endConnections(reason);
}

bool AccountServer::installHostInvite(const std::string& id, const std::string& computerName) {
  std::lock_guard lock(impl_->mutex);
  return impl_->fixture && impl_->fixture->sharing().installInvite(id, computerName, impl_->now());
}

std::string AccountServer::lastEmailLink() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->fixture ? impl_->fixture->lastEmailLink() : std::string();
}

}  // namespace standin
