// A plain HTTP server on loopback that answers every request with the bytes
// a fuzz input gives, then hangs up.
#pragma once

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace fuzz_support {

// Answers each connection with the current answer once the request's head
// has arrived (its body, if any, is not waited for), then closes it.
class AnswerServer {
 public:
  AnswerServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  int port() const { return port_; }

  void set_answer(std::string_view answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
  }

 private:
  static size_t body_length(const std::string& head) {
    for (size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
      at += 2;
      if (strncasecmp(head.c_str() + at, "content-length:", 15) == 0)
        return std::strtoul(head.c_str() + at + 15, nullptr, 10);
    }
    return 0;
  }

  void serve() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string request;
      char buffer[4096];
      // The head and the body its length announces: closing with unread bytes
      // would reset the connection before the answer is read.
      size_t end = std::string::npos;
      size_t want = 0;
      for (;;) {
        if (end == std::string::npos && (end = request.find("\r\n\r\n")) != std::string::npos)
          want = end + 4 + body_length(request.substr(0, end));
        if (end != std::string::npos && request.size() >= want) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
      }
      for (size_t done = 0; done < answer.size();) {
        const ssize_t n = ::send(fd, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

}  // namespace fuzz_support
