/*
 * Turns single values into JSON text appended to the caller's string, which a series of calls
 * builds up piece by piece; the braces of objects and the order of members are up to the caller.
 * The appending methods return nothing: the first error is recorded while writing goes on, so the
 * result counts only if ok() holds at the end.
 */
#include "json_out.h"

#include <text_util/utf8.h>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace libvelmoran::ipc::json {

namespace {

// Decimal texts of 0..255, for byte arrays, the bulk of large messages.
struct ByteTexts {
  // The digits start at index 0 and index 3 holds their count as a number: 7 gives '7' and count
  // 1, 205 gives '2', '0', '5' and count 3.
  std::array<char, 4> text[256];
  constexpr ByteTexts() : text{} {
    for (int b = 0; b < 256; ++b) {
      int n = 0;
      if (b >= 100) text[b][n++] = static_cast<char>('0' + b / 100);
      if (b >= 10) text[b][n++] = static_cast<char>('0' + b / 10 % 10);
      text[b][n++] = static_cast<char>('0' + b % 10);
      text[b][3] = static_cast<char>(n);
    }
  }
};
constexpr ByteTexts kByteTexts;

}  // namespace

void Out::string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  s_.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (i < text.size()) {
      auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++i;
    }
    s_.append(text.data() + run, i - run);
    if (i >= text.size()) break;
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t n = text_util::utf8_sequence_length(text, i);
      if (n == 0) {
        // The bad byte is dropped and the loop goes on behind it; the recorded error is what tells
        // the caller that the text is incomplete.
        set_error("text is not valid UTF-8");
        ++i;
        continue;
      }
      s_.append(text.data() + i, n);
      i += n;
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        s_.append("\\\"");
        break;
      case '\\':
        s_.append("\\\\");
        break;
      case '\b':
        s_.append("\\b");
        break;
      case '\t':
        s_.append("\\t");
        break;
      case '\n':
        s_.append("\\n");
        break;
      case '\f':
        s_.append("\\f");
        break;
      case '\r':
        s_.append("\\r");
        break;
      default: {
        char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        s_.append(escape, sizeof escape);
      }
    }
  }
  s_.push_back('"');
}

void Out::unsigned_integer(std::uint64_t value) {
  // The longest value takes 20 characters. to_chars writes no terminator, so the length comes from
  // `end`.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  s_.append(buffer, static_cast<std::size_t>(end - buffer));
}

void Out::signed_integer(std::int64_t value) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  s_.append(buffer, static_cast<std::size_t>(end - buffer));
}

void Out::bytes(std::span<const std::uint8_t> data) {
  s_.push_back('[');
  for (std::size_t k = 0; k < data.size(); ++k) {
    if (k) s_.push_back(',');
    const auto& t = kByteTexts.text[data[k]];
    s_.append(t.data(), static_cast<std::size_t>(t[3]));
  }
  s_.push_back(']');
}

// The shortest digits come from to_chars; the layout is the one every peer
// writes: plain decimals for exponents that keep the text short, else d.ddde±x.
void Out::float32(float value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  if (std::signbit(value)) s_.push_back('-');
  value = std::fabs(value);
  if (value == 0.0f) {
    s_.append("0.0");
    return;
  }
  char sci[32];
  auto end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  std::string_view text(sci, static_cast<std::size_t>(end - sci));
  std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars takes no '+', so that sign is stepped over, while a '-' is left for it to read.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;    // value = digits * 10^k
  // 1500 has digits 15, kk 4 and k 2, giving 1500.0; 12.5 has digits 125 and kk 2, giving 12.5;
  // 0.001 has digit 1 and kk -2, giving 0.001. With kk 14 or -6 the last branch writes 1e13 or
  // 1e-7.
  if (k >= 0 && kk <= 13) {
    s_.append(digits);
    s_.append(static_cast<std::size_t>(k), '0');
    s_.append(".0");
  } else if (kk > 0 && kk <= 13) {
    s_.append(digits, 0, static_cast<std::size_t>(kk));
    s_.push_back('.');
    s_.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -6 && kk <= 0) {
    s_.append("0.");
    s_.append(static_cast<std::size_t>(-kk), '0');
    s_.append(digits);
  } else {
    s_.push_back(digits[0]);
    if (length > 1) {
      s_.push_back('.');
      s_.append(digits, 1);
    }
    s_.push_back('e');
    signed_integer(kk - 1);
  }
}

// `first` must start out true for each object and is cleared here, so the members of one object
// have to share one flag.
void Out::member(std::string_view name, bool& first) {
  if (!first) s_.push_back(',');
  first = false;
  s_.push_back('"');
  s_.append(name);  // member names are fixed ASCII texts without escapes
  s_.append("\":");
}

}  // namespace libvelmoran::ipc::json
