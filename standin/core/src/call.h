// What a handler of an operation sees and answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "args.h"
#include "operations.h"
#include "value.h"

namespace standin_core {

struct State;

struct Error {
  std::string code;
  std::string message;
  Value details;
};

// A value answers the call; an error fails it. A stream handler keeps the port in the state and
// answers any value to leave the stream open, or an error to end it at once.
using Answer = std::variant<Value, Error>;

class Call {
 public:
  Call(OpId op, int64_t port, Args& args, State& state) : op_(op), port_(port), args_(args), state_(state) {}

  OpId op() const { return op_; }
  // The reply port (0 for a sync call).
  int64_t port() const { return port_; }
  State& state() { return state_; }

  const std::string& text(size_t i) const { return std::get<std::string>(args_[i]); }
  bool flag(size_t i) const { return std::get<bool>(args_[i]); }
  int64_t sint(size_t i) const { return std::get<int64_t>(args_[i]); }
  uint64_t uint(size_t i) const { return std::get<uint64_t>(args_[i]); }
  const std::vector<uint8_t>& bytes(size_t i) const { return std::get<std::vector<uint8_t>>(args_[i]); }
  std::string sessionId(size_t i) const { return sessionIdText(bytes(i)); }
  const std::vector<std::string>& texts(size_t i) const {
    return std::get<std::vector<std::string>>(args_[i]);
  }
  const std::vector<int32_t>& ints(size_t i) const { return std::get<std::vector<int32_t>>(args_[i]); }
  bool isNull(size_t i) const { return std::holds_alternative<std::monostate>(args_[i]); }

  // Queues a message that goes out after this call's own reply, in the order of these calls.
  void postAfter(int64_t port, Value message) { after_.emplace_back(port, std::move(message)); }
  std::vector<std::pair<int64_t, Value>>& after() { return after_; }

 private:
  OpId op_;
  int64_t port_;
  Args& args_;
  State& state_;
  std::vector<std::pair<int64_t, Value>> after_;
};

using Handler = std::function<Answer(Call&)>;

// The served operations; every operation without a handler answers that it is not served.
class Registry {
 public:
  void serve(OpId op, Handler handler) { handlers_[static_cast<size_t>(op)] = std::move(handler); }
  const Handler& handler(OpId op) const { return handlers_[static_cast<size_t>(op)]; }

 private:
  std::vector<Handler> handlers_ = std::vector<Handler>(kOpCount);
};

// Messages of the stream protocols.
inline Value streamItem(Value item) {
  return Array{int32_t{0}, std::move(item)};
}
inline Value streamEnd() {
  return Array{int32_t{2}};
}

}  // namespace standin_core
