// One HTTPS GET with a total time limit and no redirects, streamed to a sink.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace ostlerwick::updater::http {

struct Outcome {
  // Set when no usable response arrived (transport failure, time-out, refused
  // redirect).
  std::string request_error;
  // Set when the body broke off after the status had arrived.
  std::string body_error;
  long status = 0;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // The final status; false leaves the body unread.
  virtual bool OnStatus(long status) = 0;
  // A piece of the body; false stops reading quietly (a limit was reached or
  // the sink failed and keeps its own error).
  virtual bool OnBody(std::string_view bytes) = 0;
};

Outcome Get(const std::string& url, std::chrono::seconds limit, Sink& sink);

inline constexpr std::string_view kRedirectRefused = "update redirects are not permitted";

}  // namespace ostlerwick::updater::http
