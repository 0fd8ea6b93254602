// The operations the core exports, read from the shared operation table: an id per operation
// and its constant facts, used to check and log calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace standin_core {

enum class Mode : uint8_t { async, sync, stream };

enum class OpId : uint16_t {
#define GLIM_OP(mode, wire, ...) wire,
#include <core_abi/operations.def>
#undef GLIM_OP
};

inline constexpr size_t kOpCount = 0
#define GLIM_OP(...) +1
#include <core_abi/operations.def>
#undef GLIM_OP
    ;

struct OpInfo {
  std::string_view name;
  Mode mode;
  std::string_view result;
  std::span<const std::string_view> argWords;
  std::span<const std::string_view> argNames;
};

const OpInfo& opInfo(OpId op);
std::optional<OpId> findOp(std::string_view name);

}  // namespace standin_core
