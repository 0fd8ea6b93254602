/*
 * Expands the shared operation table twice: first into arrays of argument words and names, then
 * into one array of OpInfo whose spans point at them. OpId comes from the same table in the same
 * order, so an id's number is its index here; opInfo and findOp both rest on that.
 */
#include "operations.h"

#include <array>

#include <core_abi/operation_table.h>

namespace standin_core {
namespace {

#define STANDIN_WORD(word, name) #word,
#define STANDIN_NAME(word, name) #name,

// Per operation two arrays of words and names; an empty list gets one unused slot.
#define GLIM_OP(mode, wire, method, result, ...)                                        \
  constexpr std::string_view wire##_words[] = {GLIM_MAP(STANDIN_WORD, __VA_ARGS__) ""}; \
  constexpr std::string_view wire##_names[] = {GLIM_MAP(STANDIN_NAME, __VA_ARGS__) ""};
#include <core_abi/operations.def>
#undef GLIM_OP

// The size less one leaves out the closing empty text, so an operation without arguments gets
// empty spans.
#define GLIM_OP(mode, wire, method, result, ...)                                       \
  OpInfo{#wire, Mode::mode, #result,                                                   \
         std::span<const std::string_view>(wire##_words, std::size(wire##_words) - 1), \
         std::span<const std::string_view>(wire##_names, std::size(wire##_names) - 1)},
const std::array<OpInfo, kOpCount> kInfos = {
#include <core_abi/operations.def>
};
#undef GLIM_OP

}  // namespace

const OpInfo& opInfo(OpId op) {
  return kInfos[static_cast<size_t>(op)];
}

std::optional<OpId> findOp(std::string_view name) {
  for (size_t i = 0; i < kInfos.size(); ++i)
    if (kInfos[i].name == name) return static_cast<OpId>(i);
  return std::nullopt;
}

}  // namespace standin_core
