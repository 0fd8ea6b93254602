// Constant facts about each core operation, read from operations.def: the debug
// name, the method name, the calling mode and the type words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace app::generated_bridge {

enum class Mode : std::uint8_t { async, sync, stream };

// Op::main_init and so on, in table order.
enum class Op : std::uint16_t {
#define GLIM_OP(mode, wire, ...) wire,
#include <core_abi/operations.def>
#undef GLIM_OP
};

inline constexpr std::size_t kOperationCount = 0
#define GLIM_OP(...) +1
#include <core_abi/operations.def>
#undef GLIM_OP
    ;

struct OperationMeta {
  std::string_view wireName;  // also the debug name
  std::string_view methodName;
  Mode mode;
  std::string_view result;  // result type word; for a stream, its item's
  std::span<const std::string_view> argNames;
  std::span<const std::string_view> argWords;
};

std::span<const OperationMeta> operations();
const OperationMeta& meta(Op op);

}  // namespace app::generated_bridge
