// The stand-in core loaded the way a window finds it: dlopen, then every symbol by name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <core_abi/value_object.h>
#include "standin_core/test_control.h"

namespace standin_test {

void* library();

template <typename F>
F* symbol(const char* name) {
  void* address = dlsym(library(), name);
  if (address == nullptr) ADD_FAILURE() << "missing symbol " << name;
  return reinterpret_cast<F*>(address);
}

// A record filled as the UI fills it.
wire_uint_8_list* text(const std::string& s);
wire_uint_8_list* sessionId(uint8_t seed);  // 16 bytes seed, seed+1, ...
std::string sessionIdText(uint8_t seed);

// Readable form of a value object: null true 7 7L 1.5 "s" [a,b] u8[1,2] i32[1,2] ext[1,2].
std::string describe(const gs_vo* vo);

struct Posted {
  int64_t port;
  std::string message;
  bool fromCallerThread;
};

// The post function the tests register: records each message; refuses closed ports.
class Inbox {
 public:
  static void install();  // registers the post function and resets the core
  static void closePort(int64_t port);
  static std::vector<Posted> take();  // after flushing the core
  // Takes the messages of one port, leaving the others.
  static std::vector<std::string> messagesFor(int64_t port);
  // Takes the messages of one port as they arrive, up to and with the first that `last` accepts;
  // stops at the deadline (then the last message taken is not accepted by `last`).
  static std::vector<std::string> takeUntil(int64_t port, const std::function<bool(const std::string&)>& last,
                                            std::chrono::milliseconds deadline = std::chrono::seconds(10));
};

std::string callLog();
std::string state();
standin_counters counters();

}  // namespace standin_test
