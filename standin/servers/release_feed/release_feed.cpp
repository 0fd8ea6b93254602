#include "release_feed/release_feed.h"

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace release_feed {

struct ReleaseFeed::Impl {
  explicit Impl(const TestCa& ca) : server(ca.cert_file.c_str(), ca.key_file.c_str()) {}

  // Waits for the gap, or less when the feed is going away; false then.
  bool pause(std::chrono::milliseconds gap) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value, so a stop made before the call ends it at once and a
    // spurious wake-up goes on waiting.
    return !stopped.wait_for(lock, gap, [&] { return stopping; });
  }

  httplib::SSLServer server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  std::map<std::string, Answer> answers;
  std::vector<Request> requests;
};

ReleaseFeed::ReleaseFeed(const TestCa& ca, int port) : impl_(std::make_unique<Impl>(ca)) {
  if (!impl_->server.is_valid()) throw std::runtime_error("release feed: bad test certificate");
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Answer answer{404, "not found\n", ""};
    {
      std::lock_guard lock(impl_->mutex);
      impl_->requests.push_back({req.method, req.path, req.get_header_value("Content-Type"), req.body});
      // Copied, because Set may replace the entry while a slow body is still being sent.
      if (auto it = impl_->answers.find(req.path); it != impl_->answers.end()) answer = it->second;
    }
    res.status = answer.status;
    if (!answer.location.empty()) res.set_header("Location", answer.location);
    Impl* impl = impl_.get();
    switch (answer.delivery) {
      case Delivery::Whole:
        res.set_content(answer.body, "application/octet-stream");
        break;
      case Delivery::Trickle:
        res.set_chunked_content_provider(
            "application/octet-stream",
            [impl, answer, at = size_t{0}](size_t, httplib::DataSink& sink) mutable {
              // A call sends one byte after one gap, so 3 bytes with a gap of 100 ms take about
              // 300 ms. An empty body is done at once.
              if (at == answer.body.size()) {
                sink.done();
                return true;
              }
              if (!impl->pause(answer.gap)) return false;
              return sink.write(answer.body.data() + at++, 1);
            });
        break;
      case Delivery::Endless:
        res.set_chunked_content_provider(
            "application/octet-stream",
            [impl, answer, sent = false](size_t, httplib::DataSink& sink) mutable {
              static const std::string filler(64 * 1024, 'x');
              if (!sent) {
                // The body goes out on the first call only, then blocks of 64 KiB follow. done()
                // is never called, so the transfer ends when the client goes or the feed stops.
                sent = true;
                return answer.body.empty() || sink.write(answer.body.data(), answer.body.size());
              }
              {
                std::lock_guard lock(impl->mutex);
                if (impl->stopping) return false;
              }
              return sink.is_writable() && sink.write(filler.data(), filler.size());
            });
        break;
    }
  };
  impl_->server.Get(R"(/.*)", handler);
  impl_->server.Post(R"(/.*)", handler);
  if (port == 0) {
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  } else if (impl_->server.bind_to_port("127.0.0.1", port)) {
    impl_->port = port;
  }
  // Covers both failures: a failed bind to a given port leaves 0, and bind_to_any_port reports
  // failure as a negative number.
  if (impl_->port <= 0) throw std::runtime_error("release feed: cannot listen on 127.0.0.1");
  // The socket is already listening, so clients may connect before this thread accepts.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

ReleaseFeed::~ReleaseFeed() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the mutex so that a pause between its test and its sleep cannot miss the
    // notification.
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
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
  std::vector<std::string> paths;
  for (const auto& r : impl_->requests) paths.push_back(r.path);
  return paths;
}

std::vector<Request> ReleaseFeed::RequestLog() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace release_feed
