/*
 * Expands the operation list twice: first into a pair of constexpr string arrays for each
 * operation, then into one table whose rows hold spans over those arrays. Op is expanded from the
 * same list in the same order, so an Op's number is also its row.
 */
#include "core/bridge/operation_meta.h"

#include <array>

#include <core_abi/operation_table.h>

namespace app::generated_bridge {
namespace {

#define GLIM_ARG_NAME(word, name) #name
#define GLIM_ARG_WORD(word, name) #word
#define GLIM_OP(mode, wire, camel, result, ...)                                 \
  constexpr std::array<std::string_view, GLIM_NARGS(__VA_ARGS__)> names_##wire{ \
      GLIM_MAP_LIST(GLIM_ARG_NAME, __VA_ARGS__)};                               \
  constexpr std::array<std::string_view, GLIM_NARGS(__VA_ARGS__)> words_##wire{ \
      GLIM_MAP_LIST(GLIM_ARG_WORD, __VA_ARGS__)};
#include <core_abi/operations.def>
#undef GLIM_OP

constexpr OperationMeta kOperations[] = {
#define GLIM_OP(mode, wire, camel, result, ...) \
  {#wire, #camel, Mode::mode, #result, names_##wire, words_##wire},
#include <core_abi/operations.def>
#undef GLIM_OP
};

}  // namespace

std::span<const OperationMeta> operations() {
  return kOperations;
}

const OperationMeta& meta(Op op) {
  // No bounds check: op must be a declared enumerator, since a cast from kOperationCount would
  // already read past the table.
  return kOperations[static_cast<std::size_t>(op)];
}

}  // namespace app::generated_bridge
