#include "release_feed/release_feed.h"

#include <httplib.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace release_feed {

struct ReleaseFeed::Impl {
  explicit Impl(const TestCa& ca) : server(ca.cert_file.c_str(), ca.key_file.c_str()) {}

  httplib::SSLServer server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::map<std::string, Answer> answers;
  std::vector<std::string> requests;
};

ReleaseFeed::ReleaseFeed(const TestCa& ca) : impl_(std::make_unique<Impl>(ca)) {
  if (!impl_->server.is_valid()) throw std::runtime_error("release feed: bad test certificate");
  impl_->server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    Answer answer{404, "not found\n", ""};
    {
      std::lock_guard lock(impl_->mutex);
      impl_->requests.push_back(req.path);
      if (auto it = impl_->answers.find(req.path); it != impl_->answers.end()) answer = it->second;
    }
    res.status = answer.status;
    if (!answer.location.empty()) res.set_header("Location", answer.location);
    res.set_content(answer.body, "application/octet-stream");
  });
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("release feed: cannot listen on 127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

ReleaseFeed::~ReleaseFeed() {
  // A stop before the accept loop started would be lost.
  while (!impl_->server.is_running()) std::this_thread::yield();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int ReleaseFeed::port() const {
  return impl_->port;
}

void ReleaseFeed::Set(const std::string& path, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[path] = std::move(answer);
}

std::vector<std::string> ReleaseFeed::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace release_feed
