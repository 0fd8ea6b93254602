// The type words of the operation table as C++ types: what a method takes for
// each argument word and what it gives for each result word.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <cstdint>
#include <optional>

#include "core/bridge/bridge_types.h"

namespace app::generated_bridge {

// Tags named after the words with a trailing underscore (bool_, double_).
namespace word {
// The underscore lets words that are C++ keywords become struct names. The tags are declared but
// never defined, so they serve as template arguments and cannot be instantiated.
#define GLIM_WORD(w) struct w##_;
GLIM_WORD(text)
GLIM_WORD(optional_text)
GLIM_WORD(bytes)
GLIM_WORD(session_id)
GLIM_WORD(text_list)
GLIM_WORD(int32_list)
GLIM_WORD(bool)
GLIM_WORD(int32)
GLIM_WORD(uint32)
GLIM_WORD(uint64)
GLIM_WORD(int64)
GLIM_WORD(uint)
GLIM_WORD(optional_bool)
GLIM_WORD(optional_int32)
GLIM_WORD(double)
GLIM_WORD(optional_int32_list)
GLIM_WORD(optional_cursor_shape)
GLIM_WORD(event)
GLIM_WORD(nothing)
#undef GLIM_WORD
}  // namespace word

// The primary template has no definition, so an operation that uses a word without a
// specialization as an argument, such as event or nothing, fails to compile instead of getting a
// default type.
template <class W>
struct ParamOf;
template <>
struct ParamOf<word::text_> {
  using type = const QString&;
};
template <>
struct ParamOf<word::optional_text_> {
  using type = const std::optional<QString>&;
};
template <>
struct ParamOf<word::bytes_> {
  using type = const QByteArray&;
};
template <>
struct ParamOf<word::session_id_> {
  using type = const QUuid&;
};
template <>
struct ParamOf<word::text_list_> {
  using type = const QStringList&;
};
template <>
struct ParamOf<word::int32_list_> {
  using type = const QList<std::int32_t>&;
};
// Scalars are passed by value, the larger types above by const reference.
template <>
struct ParamOf<word::bool_> {
  using type = bool;
};
template <>
struct ParamOf<word::int32_> {
  using type = std::int32_t;
};
template <>
struct ParamOf<word::uint32_> {
  using type = std::uint32_t;
};
template <>
struct ParamOf<word::uint64_> {
  using type = std::uint64_t;
};
template <>
struct ParamOf<word::int64_> {
  using type = std::int64_t;
};
// As an argument this word is pointer-sized, while ResultOf gives std::uint64_t for it; on a
// 32-bit target the two widths differ.
template <>
struct ParamOf<word::uint_> {
  using type = std::uintptr_t;
};
template <class W>
using Param = typename ParamOf<W>::type;

// Also undefined by default, and its set of words differs from ParamOf: bytes, session_id,
// int32_list, uint32 and uint64 have no result type here.
template <class W>
struct ResultOf;
template <>
struct ResultOf<word::text_> {
  using type = QString;
};
template <>
struct ResultOf<word::optional_text_> {
  using type = std::optional<QString>;
};
template <>
struct ResultOf<word::text_list_> {
  using type = QStringList;
};
template <>
struct ResultOf<word::bool_> {
  using type = bool;
};
template <>
struct ResultOf<word::optional_bool_> {
  using type = std::optional<bool>;
};
template <>
struct ResultOf<word::int32_> {
  using type = std::int32_t;
};
template <>
struct ResultOf<word::int64_> {
  using type = std::int64_t;
};
template <>
struct ResultOf<word::uint_> {
  using type = std::uint64_t;
};
template <>
struct ResultOf<word::optional_int32_> {
  using type = std::optional<std::int32_t>;
};
template <>
struct ResultOf<word::double_> {
  using type = double;
};
// The optional keeps an absent list apart from an empty one.
template <>
struct ResultOf<word::optional_int32_list_> {
  using type = std::optional<QList<std::int32_t>>;
};
template <>
struct ResultOf<word::optional_cursor_shape_> {
  using type = std::optional<CursorShape>;
};
template <>
struct ResultOf<word::event_> {
  using type = EventToUI;
};
// Works for a method that returns a plain value or a task, but not as a stream item: Stream stores
// an std::optional of its item type, which cannot hold void.
template <>
struct ResultOf<word::nothing_> {
  using type = void;
};
template <class W>
using Result = typename ResultOf<W>::type;

}  // namespace app::generated_bridge
