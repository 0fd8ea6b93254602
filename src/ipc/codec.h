// Readers and writers for every kind of IPC value, chosen by C++ type: the
// message tables of data.h name the types, these templates do the rest. Only the
// message translation units include this header.
#pragma once

#include <bitset>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <libvelmoran/ipc/data.h>
#include <libvelmoran/ipc/json_cursor.h>
#include <libvelmoran/ipc/json_out.h>

namespace libvelmoran::ipc::codec {

using json::Cursor;
using json::Mode;
using json::Number;
using json::Out;

// Codec<T>::read(Cursor&, T&) -> bool and Codec<T>::write(Out&, const T&).
template <class T>
struct Codec;

// T is deduced from the destination, so the type of a member is what selects its codec. The codecs
// below call this as codec::read, because inside a Codec the plain name read finds the struct's
// own static function first.
template <class T>
bool read(Cursor& c, T& value) {
  return Codec<T>::read(c, value);
}
template <class T>
void write(Out& out, const T& value) {
  Codec<T>::write(out, value);
}

// ---- helpers shared by the kinds

template <std::size_t N>
std::optional<std::size_t> find_name(const std::array<std::string_view, N>& names, std::string_view name,
                                     std::size_t count = N) {
  // A caller may pass a count below N to search the leading names only; a count above N would
  // index past the table. The returned position doubles as the enumerator value or variant index.
  for (std::size_t k = 0; k < count; ++k) {
    if (names[k] == name) return k;
  }
  return std::nullopt;
}

// The lower bound is signed and the upper one unsigned because no single 64-bit type holds both
// -2^63 and 2^64-1. The result comes back as magnitude and sign: -5 gives magnitude 5 with
// negative set.
bool integer_from(const Number& n, std::int64_t min, std::uint64_t max, std::uint64_t& magnitude,
                  bool& negative);
float float_from(const Number& n);
// The one scalar value of a string, or nothing when it holds fewer or more.
std::optional<char32_t> single_character(std::string_view text);
void write_character(Out& out, char32_t character);
// The value of a unit variant named as the one member of an object: null, and in
// kept values also an empty object.
bool read_unit_value(Cursor& c);
// One member of an externally tagged object: its name, after which the caller
// reads the value and calls end_single_member.
bool begin_single_member(Cursor& c, std::string_view& name);
bool end_single_member(Cursor& c);
// A unit variant of an externally tagged enumeration, from "Name" or {"Name":null}.
template <std::size_t N>
bool read_external_unit(Cursor& c, const std::array<std::string_view, N>& names, std::size_t& index) {
  std::string_view name;
  // The first character decides between the two forms, and whatever is neither a string nor an
  // object is a mismatch rather than an unknown variant.
  if (c.peek() == '"') {
    if (!c.text(name)) return false;
    auto found = find_name(names, name);
    if (!found) return c.fail("unknown variant");
    index = *found;
    return true;
  }
  if (c.peek() != '{') return c.mismatch("expected a variant name");
  if (!begin_single_member(c, name)) return false;
  auto found = find_name(names, name);
  if (!found) return c.fail("unknown variant");
  index = *found;
  // The value has to be consumed before the closing brace can be checked. The index is already set
  // at this point, so a caller may use it only when the result is true.
  return read_unit_value(c) && end_single_member(c);
}

// ---- scalars

template <>
struct Codec<bool> {
  static bool read(Cursor& c, bool& v) { return c.boolean(v); }
  static void write(Out& out, bool v) { out.boolean(v); }
};

// bool and char32_t count as integral in C++ but are not numbers on the wire, so they are excluded
// here. std::uint8_t stays in, which is how the elements of a byte array are read, each within 0
// to 255.
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char32_t>) struct Codec<T> {
  static bool read(Cursor& c, T& v) {
    Number n;
    if (!c.number(n)) return false;
    std::uint64_t magnitude;
    bool negative;
    // The limits come from T itself: std::uint8_t accepts 0 to 255, std::int32_t accepts
    // -2147483648 to 2147483647. A number outside them is an error and is not clipped.
    if (!integer_from(n, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                      static_cast<std::uint64_t>(std::numeric_limits<T>::max()), magnitude, negative)) {
      return c.fail("expected an integer in range");
    }
    // The negation is done in unsigned arithmetic, where it wraps: magnitude 5 becomes 2^64-5,
    // which converts to -5. This also covers the smallest std::int64_t, whose magnitude 2^63 has
    // no positive signed counterpart.
    v = negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
    return true;
  }
  static void write(Out& out, T v) { out.integer(v); }
};

template <>
struct Codec<float> {
  static bool read(Cursor& c, float& v) {
    Number n;
    if (!c.number(n)) return false;
    // The conversion reports no failure, so whatever number the cursor accepts is accepted as a
    // float.
    v = float_from(n);
    return true;
  }
  static void write(Out& out, float v) { out.float32(v); }
};

template <>
struct Codec<std::string> {
  static bool read(Cursor& c, std::string& v) { return c.string(v); }
  static void write(Out& out, const std::string& v) { out.string(v); }
};

// ---- optional, tuples, lists, maps, byte strings

template <class T>
struct Codec<std::optional<T>> {
  static bool read(Cursor& c, std::optional<T>& v) {
    // Of the JSON values only null begins with n, so one character is enough to choose; c.null()
    // then checks the whole word.
    if (c.peek() == 'n') {
      v.reset();
      return c.null();
    }
    // Reading into a local leaves v as it was when the inner value turns out to be bad.
    T inner{};
    if (!codec::read(c, inner)) return false;
    v = std::move(inner);
    return true;
  }
  static void write(Out& out, const std::optional<T>& v) {
    if (v) {
      codec::write(out, *v);
    } else {
      out.null();
    }
  }
};

// A fixed-size array: exactly as many elements as the tuple holds.
template <class Tuple>
struct TupleCodec {
  static constexpr std::size_t N = std::tuple_size_v<Tuple>;
  static bool read(Cursor& c, Tuple& v) {
    if (!c.begin_array()) return false;
    // Checked before the first element is read, so that an empty array is reported as too short
    // and not as an element of the wrong kind.
    if (c.peek() == ']') return c.fail("too few elements");
    return read_from<0>(c, v) && c.array_end();
  }
  template <std::size_t I>
  static bool read_from(Cursor& c, Tuple& v) {
    // The recursion ends one past the last element. For a pair the steps are element 0, comma,
    // element 1, and then read() demands the closing bracket, so a third element is an error too.
    if constexpr (I == N) {
      return true;
    } else {
      if (I > 0 && !c.array_comma()) return false;
      return codec::read(c, std::get<I>(v)) && read_from<I + 1>(c, v);
    }
  }
  static void write(Out& out, const Tuple& v) {
    out.raw('[');
    // The fold runs over the comma operator, which evaluates from left to right, so elements
    // appear in tuple order. Index 0 puts out an empty separator, the later ones a comma.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((out.raw(I ? std::string_view(",") : std::string_view()), codec::write(out, std::get<I>(v))), ...);
    }
    (std::make_index_sequence<N>{});
    out.raw(']');
  }
};
// Pairs and tuples share one implementation, since std::tuple_size and std::get work on both.
template <class A, class B>
struct Codec<std::pair<A, B>> : TupleCodec<std::pair<A, B>> {};
template <class... T>
struct Codec<std::tuple<T...>> : TupleCodec<std::tuple<T...>> {};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(Cursor& c, std::vector<T>& v) {
    v.clear();
    bool more;
    if (!c.begin_array() || !c.array_first(more)) return false;
    while (more) {
      // The element is appended first and then filled in place. After a failure v therefore still
      // holds the elements read so far, the last of them possibly incomplete.
      if (!codec::read(c, v.emplace_back())) return false;
      if (!c.array_next(more)) return false;
    }
    return true;
  }
  static void write(Out& out, const std::vector<T>& v) {
    // Byte vectors are handed over whole instead of element by element. Reading has no such
    // branch: the loop above takes them as ordinary numbers.
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      out.bytes(v);
    } else {
      out.raw('[');
      for (std::size_t k = 0; k < v.size(); ++k) {
        if (k) out.raw(',');
        codec::write(out, v[k]);
      }
      out.raw(']');
    }
  }
};

template <>
struct Codec<ByteBuf> {
  static bool read(Cursor& c, ByteBuf& v) {
    // Whatever does not start as a string goes to the vector reader, which insists on an array.
    // The string "abc" gives the bytes 97, 98, 99, the same as [97,98,99]; since writing knows
    // only one form, a string is not written back as a string.
    if (c.peek() != '"') return codec::read(c, v.bytes);
    std::string text;
    if (!c.string(text)) return false;
    v.bytes.assign(text.begin(), text.end());
    return true;
  }
  static void write(Out& out, const ByteBuf& v) { out.bytes(v.bytes); }
};

// A later member with the same key replaces the earlier one.
template <class V>
struct Codec<std::map<std::string, V>> {
  static bool read(Cursor& c, std::map<std::string, V>& v) {
    v.clear();
    bool more;
    if (!c.begin_object() || !c.object_first(more)) return false;
    while (more) {
      std::string_view name;
      if (!c.key(name)) return false;
      // The map needs a key of its own in any case, and copying before the value is read means
      // that nothing relies on the view once the cursor has moved on.
      std::string key(name);
      V value{};
      if (!codec::read(c, value)) return false;
      v.insert_or_assign(std::move(key), std::move(value));
      if (!c.object_next(more)) return false;
    }
    return true;
  }
  static void write(Out& out, const std::map<std::string, V>& v) {
    out.raw('{');
    bool first = true;
    // std::map iterates in key order, so equal maps give the same text whatever order their
    // entries were inserted in.
    for (const auto& [key, value] : v) {
      if (!first) out.raw(',');
      first = false;
      out.string(key);
      out.raw(':');
      codec::write(out, value);
    }
    out.raw('}');
  }
};

// ---- externally tagged enumerations

template <>
struct Codec<Key> {
  // Holds only while Layout and Raw are the last two entries of kKeyNames. It has the form of a
  // count for find_name, which then searches just the names before them.
  static constexpr std::size_t kNamed = kKeyNames.size() - 2;  // all but Layout and Raw
  static bool read(Cursor& c, Key& v);
  static void write(Out& out, const Key& v);
};

template <>
struct Codec<MouseButtonKind> {
  static bool read(Cursor& c, MouseButtonKind& v) {
    std::size_t index;
    if (!read_external_unit(c, kMouseButtonNames, index)) return false;
    // The cast is valid because the name table lists the enumerators in declaration order, and
    // find_name cannot return an index beyond the table.
    v = static_cast<MouseButtonKind>(index);
    return true;
  }
  static void write(Out& out, MouseButtonKind v) {
    out.string(kMouseButtonNames[static_cast<std::size_t>(v)]);
  }
};

template <>
struct Codec<SwitchSidesAction> {
  static bool read(Cursor& c, SwitchSidesAction& v) {
    std::size_t index;
    if (!read_external_unit(c, kSwitchSidesActionNames, index)) return false;
    v = static_cast<SwitchSidesAction>(index);
    return true;
  }
  static void write(Out& out, SwitchSidesAction v) {
    out.string(kSwitchSidesActionNames[static_cast<std::size_t>(v)]);
  }
};

// Both alternatives carry a value, so only the one-member object is read.
template <>
struct Codec<FileReadResult> {
  static bool read(Cursor& c, FileReadResult& v);
  static void write(Out& out, const FileReadResult& v);
};

// ---- records

template <class T>
bool is_empty_value(const T& value) {
  // Strings, vectors and maps have empty(); numbers, booleans and std::optional do not and so
  // count as non-empty. Marking a member of those kinds omit_when_empty has no effect.
  if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return false;
  }
}

template <IsRecord T>
struct Codec<T> {
  using Traits = RecordTraits<T>;
  static constexpr std::size_t N = std::tuple_size_v<std::remove_const_t<decltype(Traits::fields)>>;

  using Fitted = std::bitset<N>;
  // MemberSet has eight bits, so a record with seven members can report which ones fitted, while
  // data::Login with its nineteen cannot. For larger records a given pointer is ignored.
  static constexpr bool reports_members = N <= MemberSet().size();

  // With `given` (records of few members): which members occurred in a form
  // that fits, that is were not given their defaults.
  static bool read(Cursor& c, T& v, MemberSet* given = nullptr) {
    // Starting from a fresh record means that a member absent from the message holds its default
    // and not a value left from an earlier use of v.
    v = T{};
    Fitted fitted;
    const bool ok = read_members(c, v, fitted);
    // The set is stored on failure as well, so it means something only together with a true
    // result.
    if constexpr (reports_members) {
      if (given) *given = MemberSet(fitted.to_ullong());
    }
    return ok;
  }

  static bool read_members(Cursor& c, T& v, Fitted& fitted) {
    if (Traits::array_form && c.peek() == '[') return read_array(c, v, fitted);
    // seen marks names that occurred, fitted marks values that were readable. A lenient member
    // with a bad value is seen but not fitted, so it is not reported as missing.
    bool seen[N] = {};
    bool more;
    if (!c.begin_object() || !c.object_first(more)) return false;
    while (more) {
      std::string_view name;
      if (!c.key(name)) return false;
      bool known = false;
      // Returning true from the lambda means go on with the next field, returning false ends the
      // walk with an error. Once known is set the remaining fields are passed over without
      // comparing names.
      bool ok = for_field([&](auto i) {
        const auto& f = std::get<i.value>(Traits::fields);
        if (known || f.name != name) return true;
        known = true;
        // A refusal, unlike a plain failure, is not absorbed by an enclosing lenient member:
        // read_field tests refused() before it falls back to a default.
        if (seen[i.value]) return c.refuse("repeated member");
        seen[i.value] = true;
        return read_field(c, v, f, fitted, i.value);
      });
      if (!ok) return false;
      // The value of an unlisted name still has to be consumed, or the cursor would not stand at
      // the next comma or brace.
      if (!known && !c.skip()) return false;
      if (!c.object_next(more)) return false;
    }
    // Runs after the whole object, since members may come in any order. An optional member gets no
    // exemption here: without missing_members_default its name has to be present, if only with
    // null.
    return for_field(
        [&](auto i) { return seen[i.value] || Traits::missing_members_default || c.fail("missing member"); });
  }

  // Members by position; missing trailing ones are missing members.
  static bool read_array(Cursor& c, T& v, Fitted& fitted) {
    bool more;
    if (!c.begin_array() || !c.array_first(more)) return false;
    bool ok = for_field([&](auto i) {
      const auto& f = std::get<i.value>(Traits::fields);
      // Once the array has ended, each remaining field passes through here: it keeps its default
      // where the record allows that, otherwise the first one fails the read.
      if (!more) return Traits::missing_members_default || c.fail("missing member");
      return read_field(c, v, f, fitted, i.value) && c.array_next(more);
    });
    if (!ok) return false;
    return !more || c.fail("too many elements");
  }

  template <class F>
  static bool read_field(Cursor& c, T& v, const F& f, Fitted& fitted, std::size_t place) {
    auto& member = v.*(f.member);
    if (!f.lenient) {
      if (!codec::read(c, member)) return false;
      fitted.set(place);
      return true;
    }
    c.peek();
    // Position and nesting depth are noted before the attempt, so that after a misfit it can be
    // told how far the cursor got and to which level it must return.
    const char* start = c.pos();
    const int depth = c.depth();
    if (codec::read(c, member)) {
      fitted.set(place);
      return true;
    }
    if (c.refused()) return false;
    // A kept value is read over whole; in the text the reading goes on from where
    // it stopped, which must be the end of this value.
    if (c.mode() == Mode::Buffered) {
      c.rewind(start, depth);
      if (!c.skip()) return false;
    } else if (!c.close_to(depth) || c.pos() == start) {
      // The cursor could not be brought back to the level of this value or has not moved at all,
      // so the next member cannot be found. Refusing makes enclosing lenient members give up as
      // well.
      return c.refuse("member value does not fit");
    }
    // The failed attempt may have filled part of the member, such as two elements of a list whose
    // third was bad, so it is reset. Its bit in fitted stays clear, which is how a caller learns
    // that the default was used.
    member = std::remove_reference_t<decltype(member)>{};
    return true;
  }

  static void write(Out& out, const T& v) {
    out.raw('{');
    bool first = true;
    // The tag becomes an ordinary first member next to the others. A record that does not list t
    // reads it back as an unknown member and skips it.
    if (!Traits::written_tag.empty()) {
      out.member("t", first);
      out.string(Traits::written_tag);
    }
    for_field([&](auto i) {
      const auto& f = std::get<i.value>(Traits::fields);
      const auto& member = v.*(f.member);
      // Leaving a member out works only for records with missing_members_default; in others the
      // reader would stop at the missing member.
      if (f.omit_when_empty && is_empty_value(member)) return true;
      out.member(f.name, first);
      codec::write(out, member);
      return true;
    });
    out.raw('}');
  }

  // Calls fn(std::integral_constant<size_t, i>) for each member until one returns false.
  template <class Fn>
  static bool for_field(Fn&& fn) {
    // The && fold gives both the order and the early stop. The index travels as a type, so that fn
    // can use i.value as a template argument of std::get.
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (fn(std::integral_constant<std::size_t, I>{}) && ...);
    }
    (std::make_index_sequence<N>{});
  }
};

// The two records of SyncConfig, as a two-element array, noting which members
// of each the sender gave.
template <>
struct Codec<ConfigPair> {
  using Records = std::pair<vumo_common::config::Config, vumo_common::config::Config2>;
  // Without this a record grown past eight members would still compile, but its member set would
  // silently stay as it was.
  static_assert(Codec<vumo_common::config::Config>::reports_members &&
                Codec<vumo_common::config::Config2>::reports_members);
  static bool read(Cursor& c, ConfigPair& v) {
    if (!c.begin_array()) return false;
    if (c.peek() == ']') return c.fail("too few elements");
    // Spelled out instead of using TupleCodec, whose element reads have no way to pass on the two
    // member sets.
    return Codec<vumo_common::config::Config>::read(c, v.first, &v.identity_given) && c.array_comma() &&
           Codec<vumo_common::config::Config2>::read(c, v.second, &v.settings_given) && c.array_end();
  }
  // The pair binds to its base class here, so the two member sets do not reach the wire.
  static void write(Out& out, const ConfigPair& v) { TupleCodec<Records>::write(out, v); }
};

// ---- tagged unions under the "t"/"c" envelope

// What the envelope needs of a union: its names, and per variant how the content
// is read (present or missing) and written.
template <class T>
struct UnionInfo;

template <class T>
concept IsUnion = requires {
  UnionInfo<T>::names;
};

template <class... A>
requires requires {
  UnionNames<std::variant<A...>>::names;
}
struct UnionInfo<std::variant<A...>> {
  using V = std::variant<A...>;
  static constexpr const auto& names = UnionNames<V>::names;
  static constexpr std::size_t size = sizeof...(A);

  // Decides what "c" holds: nothing for an empty struct such as Close, the struct's own members
  // for a record such as Login, and the inner c for a wrapper such as ClickTime.
  enum class Shape { Unit, Record, Value };
  template <class Alt>
  static constexpr Shape shape = std::is_empty_v<Alt> ? Shape::Unit
                                 : IsRecord<Alt>      ? Shape::Record
                                                      : Shape::Value;

  template <std::size_t I>
  static bool read_content_at(Cursor& c, V& out) {
    using Alt = std::variant_alternative_t<I, V>;
    // Built aside and moved in only when complete, so a failed read leaves the union on its former
    // alternative.
    Alt alt{};
    bool ok;
    if constexpr (shape<Alt> == Shape::Unit) {
      // A unit variant may still carry a "c", but only with null in it.
      ok = c.null();
    } else if constexpr (shape<Alt> == Shape::Record) {
      ok = codec::read(c, alt);
    } else {
      ok = codec::read(c, alt.c);
    }
    if (ok) out.template emplace<I>(std::move(alt));
    return ok;
  }
  template <std::size_t I>
  static bool read_absent_at(Cursor& c, V& out) {
    using Alt = std::variant_alternative_t<I, V>;
    // Absence is accepted only where c is an optional: {"t":"Options"} gives an empty one,
    // {"t":"Theme"} is an error.
    if constexpr (shape<Alt> == Shape::Value) {
      if constexpr (!requires { Alt{}.c.has_value(); }) return c.fail("missing field c");
    } else if constexpr (shape<Alt> == Shape::Record) {
      return c.fail("missing field c");
    }
    out.template emplace<I>();
    return true;
  }

  using Reader = bool (*)(Cursor&, V&);
  // The variant is known only at run time, while std::variant needs its index at compile time. The
  // table holds one instantiated reader per alternative, in order, so the index selects the
  // function.
  static constexpr auto kContentReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Reader, size>{&read_content_at<I>...};
  }
  (std::make_index_sequence<size>{});
  static constexpr auto kAbsentReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Reader, size>{&read_absent_at<I>...};
  }
  (std::make_index_sequence<size>{});

  // There is no bounds check here; the index must come from find_name or from the range check in
  // read_array_tag.
  static bool read_content(Cursor& c, std::size_t index, V& out) { return kContentReaders[index](c, out); }
  static bool read_absent(Cursor& c, std::size_t index, V& out) { return kAbsentReaders[index](c, out); }
  static std::size_t index(const V& v) { return v.index(); }
  static void write_content(Out& out, const V& v) {
    // A unit variant matches neither branch, so its envelope has only the "t" member.
    std::visit(
        [&](const auto& alt) {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          if constexpr (shape<Alt> == Shape::Record) {
            out.raw(",\"c\":");
            codec::write(out, alt);
          } else if constexpr (shape<Alt> == Shape::Value) {
            out.raw(",\"c\":");
            codec::write(out, alt.c);
          }
        },
        v);
  }
};

template <>
struct UnionInfo<PrivacyModeState> {
  static constexpr const auto& names = kPrivacyModeStateNames;
  static constexpr std::size_t size = names.size();
  static bool read_content(Cursor& c, std::size_t index, PrivacyModeState& out) {
    out = static_cast<PrivacyModeState>(index);
    return c.null();
  }
  static bool read_absent(Cursor&, std::size_t index, PrivacyModeState& out) {
    out = static_cast<PrivacyModeState>(index);
    return true;
  }
  static std::size_t index(PrivacyModeState v) { return static_cast<std::size_t>(v); }
  static void write_content(Out&, PrivacyModeState) {}
};

// The tag of the object form: "Name" or {"Name":null}.
template <class T>
bool read_object_tag(Cursor& c, std::size_t& index) {
  return read_external_unit(c, UnionInfo<T>::names, index);
}

// The tag of the array form: the name, and in kept values also the index.
template <class T>
bool read_array_tag(Cursor& c, std::size_t& index) {
  int first = c.peek();
  // A minus sign is let in as well, so that -1 is answered with an index out of range and not with
  // a missing name.
  if (c.mode() == Mode::Buffered && (first == '-' || (first >= '0' && first <= '9'))) {
    Number n;
    if (!c.number(n)) return false;
    if (n.kind != Number::Kind::Unsigned || n.u >= UnionInfo<T>::size)
      return c.fail("variant index out of range");
    index = static_cast<std::size_t>(n.u);
    return true;
  }
  std::string_view name;
  if (first != '"') return c.mismatch("expected a variant name");
  if (!c.text(name)) return false;
  auto found = find_name(UnionInfo<T>::names, name);
  if (!found) return c.fail("unknown variant");
  index = *found;
  return true;
}

// A content that came before its tag, read now that the variant is known.
template <class T>
bool read_kept(Cursor& c, std::string_view kept, int depth, std::size_t index, T& out) {
  // The replay uses buffered mode, so the forms allowed only in kept values, such as a numeric
  // variant index, apply to content that precedes its tag. Starting at the recorded depth keeps
  // the nesting count as it was in the message.
  Cursor inner(kept, Mode::Buffered, depth, c.origin());
  if (UnionInfo<T>::read_content(inner, index, out)) return true;
  return c.adopt_failure(inner);
}

template <IsUnion T>
struct Codec<T> {
  using Info = UnionInfo<T>;

  static bool read(Cursor& c, T& out) {
    int first = c.peek();
    if (first == '[') return read_array(c, out);
    if (first != '{') return c.mismatch("expected a tagged value");
    bool more;
    if (!c.begin_object() || !c.object_first(more)) return false;
    bool have_tag = false;
    bool have_content = false;
    std::size_t index = 0;
    std::string_view kept;
    int kept_depth = 0;
    while (more) {
      std::string_view name;
      if (!c.key(name)) return false;
      if (name == "t") {
        if (have_tag) return c.refuse("duplicate field t");
        if (!read_object_tag<T>(c, index)) return false;
        have_tag = true;
        // For {"c":5,"t":"ClickTime"} the text 5 was set aside, the tag then gives index 4, and
        // only now can the 5 be read as an integer.
        if (have_content && !read_kept(c, kept, kept_depth, index, out)) return false;
      } else if (name == "c") {
        if (have_content) return c.refuse("duplicate field c");
        have_content = true;
        if (have_tag) {
          if (!Info::read_content(c, index, out)) return false;
        } else {
          // The depth must be taken before keep() moves the cursor past the content.
          kept_depth = c.depth();
          if (!c.keep(kept)) return false;
        }
      } else if (!c.skip()) {
        return false;
      }
      if (!c.object_next(more)) return false;
    }
    if (!have_tag) return c.fail("missing field t");
    // If both members were present, out has been filled already, whichever came first. Only a lone
    // tag is left to settle here.
    return have_content || Info::read_absent(c, index, out);
  }

  static bool read_array(Cursor& c, T& out) {
    if (!c.begin_array()) return false;
    if (c.peek() == ']') return c.fail("too few elements");
    std::size_t index;
    // Here the tag must come first and the content may not be left out, so a unit variant is
    // ["Close",null].
    return read_array_tag<T>(c, index) && c.array_comma() && Info::read_content(c, index, out) &&
           c.array_end();
  }

  static void write(Out& out, const T& v) {
    out.raw("{\"t\":\"");
    // Names go out without escaping, which holds as long as they are plain identifiers.
    out.raw(Info::names[Info::index(v)]);
    out.raw('"');
    Info::write_content(out, v);
    out.raw('}');
  }
};

}  // namespace libvelmoran::ipc::codec
