// What a handler of an operation sees and answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "args.h"
#include "op_args.h"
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

  // The argument `name`, read as its type word says: `c[arg::<op>::<name>]`.
  template <OpId Op, size_t Index, Word W>
  typename WordType<W>::type operator[](OpArg<Op, Index, W>) const {
    if (op_ != Op) wrongOperation(opInfo(Op).argNames[Index]);
    return read<W>(Index);
  }
  template <Word W>
  typename WordType<W>::type operator[](ArgName<W> name) const {
    return read<W>(indexOf(name.name, W));
  }

  // Queues a message that goes out after this call's own reply, in the order of these calls.
  void postAfter(int64_t port, Value message) { after_.emplace_back(port, std::move(message)); }
  std::vector<std::pair<int64_t, Value>>& after() { return after_; }

 private:
  template <Word W>
  typename WordType<W>::type read(size_t i) const {
    const Arg& a = args_[i];
    if constexpr (W == Word::text) return std::get<std::string>(a);
    if constexpr (W == Word::optionalText) {
      if (std::holds_alternative<std::monostate>(a)) return std::nullopt;
      return std::get<std::string>(a);
    }
    if constexpr (W == Word::bytes) return std::get<std::vector<uint8_t>>(a);
    if constexpr (W == Word::sessionId) return sessionIdText(std::get<std::vector<uint8_t>>(a));
    if constexpr (W == Word::textList) return std::get<std::vector<std::string>>(a);
    if constexpr (W == Word::int32List) return std::get<std::vector<int32_t>>(a);
    if constexpr (W == Word::boolean) return std::get<bool>(a);
    if constexpr (W == Word::int32) return static_cast<int32_t>(std::get<int64_t>(a));
    if constexpr (W == Word::int64) return std::get<int64_t>(a);
    if constexpr (W == Word::uint32) return static_cast<uint32_t>(std::get<uint64_t>(a));
    if constexpr (W == Word::uint64 || W == Word::uint) return std::get<uint64_t>(a);
  }
  // The position of `name` in the served operation; throws when it has no such argument.
  size_t indexOf(std::string_view name, Word word) const;
  [[noreturn]] void wrongOperation(std::string_view name) const;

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
