/*
 * Converts keys and file read results between C++ values and JSON text, along with the number and
 * character conversions this needs. Reads take tokens from a Cursor and stop with false at the
 * first failure; writes append to an Out. Where a value is an object, the name of its one member
 * picks the case: an opening helper yields the name, the caller reads the value, and a closing
 * helper refuses a second member. The target is assigned before that closing step, so a failed
 * read can leave it changed.
 */
#include "codec.h"

#include <text_util/utf8.h>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace libvelmoran::ipc::codec {

namespace {

// Whether a number that does not fit a double is too large (rather than too small).
bool beyond_double_range(std::string_view text) {
  std::size_t i = text[0] == '-' ? 1 : 0;
  auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
  long integer_digits = 0;
  long leading_fraction_zeros = 0;
  bool significant = false;
  for (; digit(i); ++i) {
    if (significant || text[i] != '0') {
      significant = true;
      ++integer_digits;
    }
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; digit(i); ++i) {
      if (significant) continue;
      if (text[i] == '0') {
        ++leading_fraction_zeros;
      } else {
        significant = true;
      }
    }
  }
  // Zero with any exponent, such as 0e999, is never too large.
  if (!significant) return false;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    for (; digit(i); ++i) {
      // Further digits are dropped once the cap is reached, which keeps the exponent below 10^10
      // however long the text is.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // The decimal position of the first significant digit: 1e400 gives 1 + 400 = 401, too large;
  // 0.001e-400 gives -2 - 400 = -402, too small. This only sorts numbers already known not to fit,
  // since 1.5 gives 1 as well.
  long order = (integer_digits > 0 ? integer_digits : -leading_fraction_zeros) + exponent;
  return order > 0;
}

float to_float(double d) {
  // Doubles past the largest float plus half a unit round to infinity.
  constexpr double kFloatOverflow = 3.4028235677973366e38;
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // Casting a double outside float's range is undefined, so infinity is picked before the cast.
  if (std::fabs(d) >= kFloatOverflow) return d > 0 ? kInfinity : -kInfinity;
  return static_cast<float>(d);
}

}  // namespace

bool integer_from(const Number& n, std::int64_t min, std::uint64_t max, std::uint64_t& magnitude,
                  bool& negative) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      negative = false;
      magnitude = n.u;
      return n.u <= max;
    case Number::Kind::Signed:
      negative = n.i < 0;
      // Negating as unsigned turns -5 into 5 and the lowest int64 into 2^63, which a signed
      // negation could not hold.
      magnitude = 0 - static_cast<std::uint64_t>(n.i);
      return n.i >= min;
    case Number::Kind::Float:
      return false;
  }
  return false;
}

float float_from(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned:
      return static_cast<float>(n.u);
    case Number::Kind::Signed:
      return static_cast<float>(n.i);
    case Number::Kind::Float:
      break;
  }
  double d = 0;
  auto result = std::from_chars(n.text.data(), n.text.data() + n.text.size(), d);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars leaves d untouched when the number is out of range, so the result is rebuilt from
    // the text; the sign is kept even for zero, and -1e-400 becomes -0.0.
    d = beyond_double_range(n.text) ? std::numeric_limits<double>::infinity() : 0.0;
    if (n.text[0] == '-') d = -d;
  }
  return to_float(d);
}

// Accepts exactly one code point, so a letter followed by a combining accent gives nullopt. The
// lead byte alone decides the length and continuation bytes are not examined: text must already be
// valid UTF-8.
std::optional<char32_t> single_character(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (text.size() != length) return std::nullopt;
  // The mask keeps the lead byte's payload bits: for C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29
  // gives U+00E9.
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
  return cp;
}

void write_character(Out& out, char32_t cp) {
  // Surrogates and values past 0x10FFFF have no UTF-8 form. An empty string still fills the
  // value's place, because the caller goes on to close the object.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    out.set_error("layout key is not a Unicode character");
    out.string("");
    return;
  }
  std::string text;
  text_util::append_utf8(text, cp);
  out.string(text);
}

// In Buffered mode an empty object counts as null too; in other modes only null is accepted.
bool read_unit_value(Cursor& c) {
  if (c.mode() == Mode::Buffered && c.peek() == '{') {
    bool more;
    if (!c.begin_object() || !c.object_first(more)) return false;
    return !more || c.fail("expected null");
  }
  return c.null();
}

bool begin_single_member(Cursor& c, std::string_view& name) {
  bool more;
  if (!c.begin_object() || !c.object_first(more)) return false;
  if (!more) return c.fail("expected exactly one member");
  return c.key(name);
}

bool end_single_member(Cursor& c) {
  bool more;
  if (!c.object_next(more)) return false;
  return !more || c.fail("expected exactly one member");
}

// Takes a bare name, or an object such as {"Raw":30}; a named key may also come as an object whose
// value is null. The index found in kKeyNames is cast straight to KeyKind, so the table and the
// enum must keep the same order.
bool Codec<Key>::read(Cursor& c, Key& v) {
  std::string_view name;
  if (c.peek() == '"') {
    if (!c.text(name)) return false;
    auto index = find_name(kKeyNames, name, kNamed);
    if (!index) return c.fail("unknown key");
    v = Key::named(static_cast<KeyKind>(*index));
    return true;
  }
  if (c.peek() != '{') return c.mismatch("expected a key");
  if (!begin_single_member(c, name)) return false;
  auto index = find_name(kKeyNames, name);
  if (!index) return c.fail("unknown key");
  auto kind = static_cast<KeyKind>(*index);
  if (kind == KeyKind::Layout) {
    std::string_view text;
    if (!c.text(text)) return false;
    auto character = single_character(text);
    if (!character) return c.fail("expected one character");
    v = Key::of_layout(*character);
  } else if (kind == KeyKind::Raw) {
    std::uint16_t code = 0;
    // Qualified because this member function's own name hides the namespace's read overloads.
    if (!codec::read(c, code)) return false;
    v = Key::of_raw(code);
  } else {
    if (!read_unit_value(c)) return false;
    v = Key::named(kind);
  }
  return end_single_member(c);
}

// Named keys are written only in the bare string form, though the reader takes both.
void Codec<Key>::write(Out& out, const Key& v) {
  switch (v.kind) {
    case KeyKind::Layout:
      out.raw("{\"Layout\":");
      write_character(out, v.layout);
      out.raw('}');
      break;
    case KeyKind::Raw:
      out.raw("{\"Raw\":");
      out.integer(v.raw);
      out.raw('}');
      break;
    default:
      out.string(kKeyNames[static_cast<std::size_t>(v.kind)]);
  }
}

bool Codec<FileReadResult>::read(Cursor& c, FileReadResult& v) {
  std::string_view name;
  if (!begin_single_member(c, name)) return false;
  if (name == "Ok") {
    Bytes bytes;
    if (!codec::read(c, bytes)) return false;
    v = std::move(bytes);
  } else if (name == "Err") {
    std::string reason;
    if (!codec::read(c, reason)) return false;
    v = tl::unexpected(std::move(reason));
  } else {
    return c.fail("expected Ok or Err");
  }
  return end_single_member(c);
}

// The case depends on whether v holds a value, not on its content, so an empty file is still
// written as Ok.
void Codec<FileReadResult>::write(Out& out, const FileReadResult& v) {
  if (v) {
    out.raw("{\"Ok\":");
    out.bytes(*v);
  } else {
    out.raw("{\"Err\":");
    out.string(v.error());
  }
  out.raw('}');
}

}  // namespace libvelmoran::ipc::codec
