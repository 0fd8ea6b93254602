// The core's own value tree: what handlers answer and what the worker posts. It is turned into
// a value object only at the moment of posting or returning a sync record.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <core_abi/value_object.h>

namespace standin_core {

struct Value;
using Array = std::vector<Value>;
struct Bytes {
  std::vector<uint8_t> data;
};
struct Int32s {
  std::vector<int32_t> data;
};
// Bytes handed over without a copy; the receiver releases them through the callback.
struct ExternalBytes {
  std::vector<uint8_t> data;
};

struct Value {
  std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, Array, Bytes, Int32s,
               ExternalBytes>
      v;

  Value() = default;
  Value(bool b) : v(b) {}
  Value(int32_t i) : v(i) {}
  Value(int64_t i) : v(i) {}
  Value(double d) : v(d) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(Array a) : v(std::move(a)) {}
  Value(Bytes b) : v(std::move(b)) {}
  Value(Int32s i) : v(std::move(i)) {}
  Value(ExternalBytes e) : v(std::move(e)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(v); }
};

// A new value object tree (malloc'ed, owned by the caller).
gs_vo* toValueObject(const Value& value);
// Frees a tree made by toValueObject. External data is released only when `releaseExternal`.
void freeValueObject(gs_vo* vo, bool releaseExternal);
// Calls the release callback of every external data in the tree (a refused post).
void releaseExternalData(gs_vo* vo);

// How many external byte blocks were handed out and released so far.
int64_t externalBytesOutstanding();

}  // namespace standin_core
