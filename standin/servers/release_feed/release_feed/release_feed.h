// The release server as the updater meets it: feed documents under /updates/
// and packages under /updates/artifacts/, each path answered as the test sets
// it (a document, a status, a redirect). Runs on 127.0.0.1, an ephemeral port.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "release_feed/test_ca.h"

namespace release_feed {

struct Answer {
  int status = 200;
  std::string body;
  std::string location;  // sent as Location when set
};

class ReleaseFeed {
 public:
  explicit ReleaseFeed(const TestCa& ca);
  ~ReleaseFeed();
  ReleaseFeed(const ReleaseFeed&) = delete;
  ReleaseFeed& operator=(const ReleaseFeed&) = delete;

  int port() const;
  void Set(const std::string& path, Answer answer);
  // Paths requested so far, in order.
  std::vector<std::string> Requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace release_feed
