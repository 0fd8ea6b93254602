#include "standin_account/account_server.h"

#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <release_feed/test_ca.h>

namespace standin {

namespace {

std::string freshFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "account-server-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("account server: no temporary folder");
  return pattern;
}

}  // namespace

struct AccountServer::Impl {
  Impl(std::string token, std::string dir)
      : sessionToken(std::move(token)),
        folder(std::move(dir)),
        ca(release_feed::TestCa::Create(folder, {"localhost"})),
        server(ca.cert_file.c_str(), ca.key_file.c_str()) {}

  std::string cookie() const { return "__Host-qx_session=" + sessionToken; }

  void handle(const httplib::Request& req, httplib::Response& res) {
    AccountAnswer answer;
    {
      std::unique_lock lock(mutex);
      requests.push_back({req.method, req.path, req.get_header_value("Origin"),
                          req.get_header_value("Accept"), req.get_header_value("Cookie"),
                          req.get_header_value("Content-Type"), req.body,
                          req.get_header_value("Authorization")});
      if (auto it = answers.find({req.method, req.path}); it != answers.end())
        answer = it->second;
      else if (req.method == "POST" && req.path == "/api/login")
        answer = {200,
                  R"({"remembered":false})",
                  "application/json",
                  {{"Set-Cookie", cookie() + "; Path=/; Secure; HttpOnly; SameSite=Lax"}}};
      else
        answer = {404, R"({"error":"Not found."})"};
      const bool signedIn = req.get_header_value("Cookie") == cookie() ||
                            req.get_header_value("Authorization") == "Bearer " + sessionToken;
      if (req.path != "/api/login" && !signedIn) answer = {401, R"({"error":"Sign in."})"};
      if (answer.hold) {
        released.wait(lock, [this] { return stopping; });
        return;
      }
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    res.set_content(answer.body, answer.contentType);
  }

  const std::string sessionToken;
  const std::string folder;
  release_feed::TestCa ca;
  httplib::SSLServer server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::condition_variable released;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, AccountAnswer> answers;
  std::vector<AccountRequest> requests;
};

AccountServer::AccountServer(std::string sessionToken)
    : impl_(std::make_unique<Impl>(std::move(sessionToken), freshFolder())) {
  if (!impl_->server.is_valid()) throw std::runtime_error("account server: bad test certificate");
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("account server: cannot listen on 127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

AccountServer::~AccountServer() {
  {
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

void AccountServer::answer(const std::string& method, const std::string& path, AccountAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[{method, path}] = std::move(answer);
}

std::vector<AccountRequest> AccountServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t AccountServer::count(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  for (const AccountRequest& r : impl_->requests) n += r.path == path;
  return n;
}

}  // namespace standin
