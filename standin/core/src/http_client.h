// HTTP carried out by the core for the windows: requests started by address and
// collected by polling, and downloads followed by id. Each runs on a thread of
// its own through the proxy in effect; nothing here posts to the windows.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace standin_core {

struct HttpRequest {
  std::string url;
  std::string method;  // get, post, put or delete
  std::optional<std::string> body;
  std::map<std::string, std::string> headers;
  std::string caFile;  // trusted besides the system's, when set
};

class HttpRequests {
 public:
  HttpRequests() = default;
  ~HttpRequests();  // aborts what still runs and waits for it
  HttpRequests(const HttpRequests&) = delete;
  HttpRequests& operator=(const HttpRequests&) = delete;

  // A new request for an address replaces the one still waiting there.
  void start(HttpRequest request);
  // " " while running; none when it failed or nothing was started; else the result JSON
  // (status_code, headers, body), handed out once.
  std::optional<std::string> poll(const std::string& url);

 private:
  struct Entry {
    uint64_t generation = 0;
    bool done = false;
    std::optional<std::string> result;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  uint64_t generation_ = 0;
  std::atomic<bool> quit_{false};
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;  // finished ones are joined at the next start
};

class Downloads {
 public:
  Downloads() = default;
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Starts fetching the address into a file of its own; answers the new id.
  std::string start(const std::string& url, const std::string& caFile = {});
  // The progress JSON, or "error:Downloader not found".
  std::string data(const std::string& id);
  // Stops and forgets a download (its file goes too). False when there is none.
  bool cancel(const std::string& id);
  // Forgets a download but keeps a finished one's file for its address.
  void remove(const std::string& id);
  // The file last finished for an address and kept.
  std::optional<std::string> packageOf(const std::string& url);

 private:
  struct Job {
    std::string url;
    std::string path;
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::optional<int64_t> total;
    int64_t downloaded = 0;
    bool finished = false;
    std::optional<std::string> error;
    std::thread thread;
  };
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  std::map<std::string, std::string> kept_;  // address -> file
  uint64_t next_ = 1;
};

}  // namespace standin_core
