// A loopback stand-in of the audit server and the account server's audit
// address: answers the record lookup from a list and keeps every request.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace session_test {

class AuditServer {
 public:
  AuditServer() {
    server.Get("/api/audit/conn/active", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      gets.push_back(req.target + "|" + req.get_header_value("Authorization"));
      // The last answer repeats.
      const auto& [status, body] = answers[std::min(gets.size(), answers.size()) - 1];
      res.status = status;
      res.set_content(body, "application/json");
    });
    server.Put("/api/audit", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex);
      puts.push_back(req.body + "|" + req.get_header_value("Authorization"));
      changed.notify_all();
      changed.wait(lock, [this] { return !holdPuts; });
      res.status = 200;
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~AuditServer() {
    releasePuts();
    server.stop();
    thread.join();
  }
  size_t getCount() {
    std::lock_guard lock(mutex);
    return gets.size();
  }
  std::vector<std::string> putsSeen() {
    std::lock_guard lock(mutex);
    return puts;
  }
  std::vector<std::string> getsSeen() {
    std::lock_guard lock(mutex);
    return gets;
  }
  void forgetPuts() {
    std::lock_guard lock(mutex);
    puts.clear();
  }
  // The answers to record lookups, in order; the last one repeats.
  void answerWith(std::vector<std::pair<int, std::string>> list) {
    std::lock_guard lock(mutex);
    answers = std::move(list);
  }
  // Notes are taken but not answered until released.
  void holdAnswers() {
    std::lock_guard lock(mutex);
    holdPuts = true;
  }
  void releasePuts() {
    std::lock_guard lock(mutex);
    holdPuts = false;
    changed.notify_all();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }

 private:
  // The server's thread writes these: read them through the calls above.
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  bool holdPuts = false;
  std::vector<std::pair<int, std::string>> answers{{200, "\"\""}};
  std::vector<std::string> gets, puts;
};

}  // namespace session_test
