// The release server as the updaters meet it: feed documents, version answers,
// metadata sidecars and packages, each path answered as the test sets it (a
// document, a status, a redirect), whole or in ways a hostile or broken server
// would (a trickle, or data without end). Runs on 127.0.0.1, on an ephemeral
// port unless a test that owns its network asks for a fixed one.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "release_feed/test_ca.h"

namespace release_feed {

enum class Delivery {
  Whole,    // the body with its length
  Trickle,  // the body one byte at a time, `gap` apart
  Endless,  // the body, then more bytes until the client gives up
};

struct Answer {
  int status = 200;
  std::string body;
  std::string location;  // sent as Location when set
  Delivery delivery = Delivery::Whole;
  std::chrono::milliseconds gap{0};
};

struct Request {
  std::string method;
  std::string path;
  std::string content_type;
  std::string body;
};

class ReleaseFeed {
 public:
  explicit ReleaseFeed(const TestCa& ca, int port = 0);
  ~ReleaseFeed();
  ReleaseFeed(const ReleaseFeed&) = delete;
  ReleaseFeed& operator=(const ReleaseFeed&) = delete;

  int port() const;
  // Answers GET and POST of the path.
  void Set(const std::string& path, Answer answer);
  // Paths requested so far, in order.
  std::vector<std::string> Requests() const;
  // The same with method, type and body.
  std::vector<Request> RequestLog() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace release_feed
