// Arguments of an operation by name, generated from the operation table: `arg::<op>::<name>` is a
// constant that knows its operation, its position and its type word, so a handler that reads a
// name its operation lacks, or reads it as the wrong type, does not compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <core_abi/operation_table.h>
#include "operations.h"

namespace standin_core {

enum class Word : uint8_t {
  text,
  optionalText,
  bytes,
  sessionId,
  textList,
  int32List,
  boolean,
  int32,
  uint32,
  uint64,
  int64,
  uint,
};

// What reading an argument of each word gives.
template <Word W>
struct WordType;
template <>
struct WordType<Word::text> {
  using type = const std::string&;
};
template <>
struct WordType<Word::optionalText> {
  using type = std::optional<std::string>;
};
template <>
struct WordType<Word::bytes> {
  using type = const std::vector<uint8_t>&;
};
template <>
struct WordType<Word::sessionId> {
  using type = std::string;
};
template <>
struct WordType<Word::textList> {
  using type = const std::vector<std::string>&;
};
template <>
struct WordType<Word::int32List> {
  using type = const std::vector<int32_t>&;
};
template <>
struct WordType<Word::boolean> {
  using type = bool;
};
template <>
struct WordType<Word::int32> {
  using type = int32_t;
};
template <>
struct WordType<Word::uint32> {
  using type = uint32_t;
};
template <>
struct WordType<Word::uint64> {
  using type = uint64_t;
};
template <>
struct WordType<Word::int64> {
  using type = int64_t;
};
template <>
struct WordType<Word::uint> {
  using type = uint64_t;
};

// The table's own spelling of a word, as OpInfo::argWords holds it.
constexpr std::string_view wordName(Word w) {
  constexpr std::string_view names[] = {"text",      "optional_text", "bytes", "session_id",
                                        "text_list", "int32_list",    "bool",  "int32",
                                        "uint32",    "uint64",        "int64", "uint"};
  return names[static_cast<size_t>(w)];
}

// An argument of one operation, checked when the handler compiles.
template <OpId Op, size_t Index, Word W>
struct OpArg {};

// An argument read by name by code that serves several operations: checked when it runs.
template <Word W>
struct ArgName {
  std::string_view name;
};

namespace arg {

constexpr size_t indexOf(std::span<const std::string_view> names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return names.size();
}

#define STANDIN_WORD_text Word::text
#define STANDIN_WORD_optional_text Word::optionalText
#define STANDIN_WORD_bytes Word::bytes
#define STANDIN_WORD_session_id Word::sessionId
#define STANDIN_WORD_text_list Word::textList
#define STANDIN_WORD_int32_list Word::int32List
#define STANDIN_WORD_bool Word::boolean
#define STANDIN_WORD_int32 Word::int32
#define STANDIN_WORD_uint32 Word::uint32
#define STANDIN_WORD_uint64 Word::uint64
#define STANDIN_WORD_int64 Word::int64
#define STANDIN_WORD_uint Word::uint
#define STANDIN_ARG_NAME(word, name) #name,
#define STANDIN_ARG(word, name) \
  inline constexpr OpArg<kOp, indexOf(kNames, #name), STANDIN_WORD_##word> name{};

// An empty list keeps one unused slot.
#define GLIM_OP(mode, wire, method, result, ...)                                                  \
  namespace wire {                                                                                \
  inline constexpr OpId kOp = OpId::wire;                                                         \
  inline constexpr std::string_view kAllNames[] = {GLIM_MAP(STANDIN_ARG_NAME, __VA_ARGS__) ""};   \
  inline constexpr std::span<const std::string_view> kNames(kAllNames, std::size(kAllNames) - 1); \
  GLIM_MAP(STANDIN_ARG, __VA_ARGS__)                                                              \
  }
#include <core_abi/operations.def>
#undef GLIM_OP
#undef STANDIN_ARG
#undef STANDIN_ARG_NAME
#undef STANDIN_WORD_text
#undef STANDIN_WORD_optional_text
#undef STANDIN_WORD_bytes
#undef STANDIN_WORD_session_id
#undef STANDIN_WORD_text_list
#undef STANDIN_WORD_int32_list
#undef STANDIN_WORD_bool
#undef STANDIN_WORD_int32
#undef STANDIN_WORD_uint32
#undef STANDIN_WORD_uint64
#undef STANDIN_WORD_int64
#undef STANDIN_WORD_uint

// Names that code serving several operations reads; each read checks the served operation has it.
namespace shared {
inline constexpr ArgName<Word::sessionId> sessionId{"sessionId"};
inline constexpr ArgName<Word::int32> connId{"connId"};
inline constexpr ArgName<Word::int32> actId{"actId"};
inline constexpr ArgName<Word::text> path{"path"};
inline constexpr ArgName<Word::text> to{"to"};
inline constexpr ArgName<Word::int32> fileNum{"fileNum"};
inline constexpr ArgName<Word::boolean> includeHidden{"includeHidden"};
inline constexpr ArgName<Word::boolean> isRemote{"isRemote"};
}  // namespace shared

}  // namespace arg
}  // namespace standin_core
