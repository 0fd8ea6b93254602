/*
 * Reads one JSON text from front to back through a single position, p_, without building a tree. A
 * caller opens a container, asks whether a first element follows, reads it, and asks for the next
 * until none is left; depth_ and closers_ track the containers opened this way. Values of a known
 * type go through typed readers, the others through one iterative scan with its own stack.
 * Failures return false and leave their reason and offset in the cursor, and refused_ stays set
 * once a refusal has set it.
 */
#include "json_cursor.h"

#include <text_util/utf8.h>
#include <cstring>
#include <vector>

namespace libvelmoran::ipc::json {

namespace {

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool starts_scalar(int c) {
  return c == '"' || c == '-' || is_digit(c) || c == 't' || c == 'f' || c == 'n';
}

// Open containers of a value being read over: one bit each (set for an object).
// Values read over have no depth limit, so the stack grows on the heap past 256.
class BitStack {
 public:
  // The first 256 levels live in inline_ and later ones in heap_. With 320 open, n is 64, so the
  // flag goes to bit 0 of heap_[1]. pop() leaves old bits and words in place, which is why the bit
  // is written for arrays too.
  void push(bool object) {
    if (size_ < kInline) {
      set(inline_[size_ / 64], size_ % 64, object);
    } else {
      std::size_t n = size_ - kInline;
      if (n / 64 >= heap_.size()) heap_.push_back(0);
      set(heap_[n / 64], n % 64, object);
    }
    ++size_;
  }
  void pop() { --size_; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  bool top_is_object() const {
    std::size_t n = size_ - 1;
    if (n < kInline) return (inline_[n / 64] >> (n % 64)) & 1;
    n -= kInline;
    return (heap_[n / 64] >> (n % 64)) & 1;
  }

 private:
  static constexpr std::size_t kInline = 256;
  static void set(std::uint64_t& word, std::size_t bit, bool on) {
    word = on ? (word | (std::uint64_t{1} << bit)) : (word & ~(std::uint64_t{1} << bit));
  }
  std::uint64_t inline_[kInline / 64] = {};
  std::vector<std::uint64_t> heap_;
  std::size_t size_ = 0;
};

}  // namespace

// For a kept value, `origin` must be the start of the message buffer that `text` points into, so
// that offsets come out relative to the whole message. Without it they count from the start of
// `text`.
Cursor::Cursor(std::string_view text, Mode mode, int depth, const char* origin)
    : p_(text.data()),
      end_(text.data() + text.size()),
      origin_(origin ? origin : text.data()),
      mode_(mode),
      depth_(depth) {}

int Cursor::peek() {
  while (p_ < end_ && is_ws(*p_)) ++p_;
  // The cast keeps a byte 0xFF apart from the -1 that marks the end.
  return p_ < end_ ? static_cast<unsigned char>(*p_) : -1;
}

bool Cursor::fail(const char* why) {
  why_ = why;
  error_offset_ = static_cast<std::size_t>(p_ - origin_);
  return false;
}

bool Cursor::refuse(const char* why) {
  refused_ = true;
  return fail(why);
}

// The offset is copied unchanged, so both cursors must count from the same origin.
bool Cursor::adopt_failure(const Cursor& inner) {
  refused_ = true;
  why_ = inner.why_;
  error_offset_ = inner.error_offset_;
  return false;
}

// A scalar is read over in full first, so malformed text such as `tru` becomes a refusal instead
// of a soft failure. The offset is then set back to the start of the value, because fail() records
// the place after it.
bool Cursor::mismatch(const char* why) {
  int c = peek();
  if (c == '[' || c == '{') return fail(why);
  if (!starts_scalar(c)) return refuse("expected a value");
  const char* at = p_;
  if (!skip()) return false;
  fail(why);
  error_offset_ = static_cast<std::size_t>(at - origin_);
  return false;
}

bool Cursor::enter(char closer) {
  if (depth_ >= kMaxDepth) return refuse("nested too deeply");
  closers_[depth_++] = closer;
  ++p_;
  return true;
}

bool Cursor::begin_array() {
  return peek() == '[' ? enter(']') : mismatch("expected an array");
}

bool Cursor::begin_object() {
  return peek() == '{' ? enter('}') : mismatch("expected an object");
}

bool Cursor::array_first(bool& more) {
  int c = peek();
  if (c < 0) return refuse("unterminated array");
  more = c != ']';
  if (!more) {
    ++p_;
    --depth_;
  }
  return true;
}

// After a ',' the next element is not looked at, so `[1,]` passes here and is refused when the
// reader of that element meets ']'.
bool Cursor::array_next(bool& more) {
  int c = peek();
  if (c == ',') {
    ++p_;
    more = true;
    return true;
  }
  if (c == ']') {
    ++p_;
    --depth_;
    more = false;
    return true;
  }
  return refuse("expected ',' or ']'");
}

// An early ']' is a soft failure, since the text may still be well-formed. It is left unconsumed
// with the array still open, so that close_to() can close it.
bool Cursor::array_comma() {
  int c = peek();
  if (c == ',') {
    ++p_;
    return true;
  }
  return c == ']' ? fail("too few elements") : refuse("expected ',' or ']'");
}

bool Cursor::array_end() {
  int c = peek();
  if (c == ']') {
    ++p_;
    --depth_;
    return true;
  }
  return c == ',' ? fail("too many elements") : refuse("expected ',' or ']'");
}

bool Cursor::object_first(bool& more) {
  int c = peek();
  if (c == '}') {
    ++p_;
    --depth_;
    more = false;
    return true;
  }
  if (c != '"') return refuse("expected a member name");
  more = true;
  return true;
}

// Unlike in an array, the byte after ',' is checked at once, so `{"a":1,}` is refused here.
bool Cursor::object_next(bool& more) {
  int c = peek();
  if (c == ',') {
    ++p_;
    if (peek() != '"') return refuse("expected a member name");
    more = true;
    return true;
  }
  if (c == '}') {
    ++p_;
    --depth_;
    more = false;
    return true;
  }
  return refuse("expected ',' or '}'");
}

// Without escapes the result points straight into the message text and nothing is copied. With
// escapes it points into scratch_, which the next escaped string read this way overwrites.
bool Cursor::text(std::string_view& out) {
  if (peek() != '"') return mismatch("expected a string");
  const char* quote = p_;
  bool escaped = false;
  if (!scan_string(nullptr, &escaped)) return false;
  if (!escaped) {
    out = std::string_view(quote + 1, static_cast<std::size_t>(p_ - 1 - (quote + 1)));
    return true;
  }
  // Rare: unescape into the scratch buffer on a second pass.
  const char* after = p_;
  p_ = quote;
  scratch_.clear();
  scan_string(&scratch_, nullptr);
  p_ = after;
  out = scratch_;
  return true;
}

bool Cursor::key(std::string_view& name) {
  if (peek() != '"') return refuse("expected a member name");
  if (!text(name)) return false;
  if (peek() != ':') return refuse("expected ':'");
  ++p_;
  return true;
}

// For `[[1,"x"]]`, where "x" had the wrong form and was consumed, depth_ is 2 and close_to(0)
// takes both brackets. On false, brackets already taken stay taken.
bool Cursor::close_to(int depth) {
  while (depth_ > depth) {
    if (peek() != closers_[depth_ - 1]) return false;
    ++p_;
    --depth_;
  }
  return true;
}

// closers_ is not restored, so the containers open at `pos` must not have been replaced by others
// since.
void Cursor::rewind(const char* pos, int depth) {
  p_ = pos;
  depth_ = depth;
}

bool Cursor::null() {
  if (peek() == 'n' && scan_literal("null")) return true;
  return refused_ ? false : mismatch("expected null");
}

bool Cursor::boolean(bool& out) {
  int c = peek();
  if (c == 't' && scan_literal("true")) {
    out = true;
    return true;
  }
  if (c == 'f' && scan_literal("false")) {
    out = false;
    return true;
  }
  return refused_ ? false : mismatch("expected a boolean");
}

bool Cursor::number(Number& out) {
  int c = peek();
  if (c == '-' || is_digit(c)) return scan_number(&out);
  return mismatch("expected a number");
}

bool Cursor::string(std::string& out) {
  if (peek() != '"') return mismatch("expected a string");
  out.clear();
  return scan_string(&out, nullptr);
}

bool Cursor::skip() {
  return scan(false);
}

bool Cursor::keep(std::string_view& text) {
  // Moves past leading blanks; scan() stops right behind the value, so the text handed out has no
  // blanks around it.
  peek();
  const char* start = p_;
  if (!scan(true)) return false;
  text = std::string_view(start, static_cast<std::size_t>(p_ - start));
  return true;
}

// One value of any kind, iteratively so that depth costs no stack.
bool Cursor::scan(bool limited) {
  BitStack open;
  auto open_container = [&](bool object) {
    // Containers already open around the value count too: with depth_ at 120, seven more may be
    // opened and the eighth is refused.
    if (limited && depth_ + static_cast<int>(open.size()) >= kMaxDepth) return refuse("nested too deeply");
    open.push(object);
    ++p_;
    return true;
  };
  bool want_key = false;
  for (;;) {
    if (want_key) {
      // The name is checked and dropped, but an escaped one overwrites scratch_, and with it a
      // view that text() or key() gave out earlier.
      std::string_view name;
      if (!key(name)) return false;
      want_key = false;
    }
    int c = peek();
    switch (c) {
      case '{':
        if (!open_container(true)) return false;
        c = peek();
        if (c == '}') {
          ++p_;
          open.pop();
          break;
        }
        want_key = true;
        continue;
      case '[':
        if (!open_container(false)) return false;
        if (peek() == ']') {
          ++p_;
          open.pop();
          break;
        }
        continue;
      case '"':
        if (!scan_string(nullptr, nullptr)) return false;
        break;
      case 't':
        if (!scan_literal("true")) return false;
        break;
      case 'f':
        if (!scan_literal("false")) return false;
        break;
      case 'n':
        if (!scan_literal("null")) return false;
        break;
      default:
        if (c == '-' || is_digit(c)) {
          if (!scan_number(nullptr)) return false;
          break;
        }
        return refuse("expected a value");
    }
    // A value is complete: close what ends here, then find the next value.
    for (;;) {
      // In `[1,{"a":2}]` the end of 2 leads to '}', the closed object then counts as a complete
      // value of the array, ']' closes that, and the empty stack ends the scan.
      if (open.empty()) return true;
      c = peek();
      bool object = open.top_is_object();
      if (c == ',') {
        ++p_;
        want_key = object;
        break;
      }
      if (c != (object ? '}' : ']')) return refuse(object ? "expected ',' or '}'" : "expected ',' or ']'");
      ++p_;
      open.pop();
    }
  }
}

bool Cursor::scan_literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
    return refuse("malformed literal");
  }
  p_ += word.size();
  return true;
}

bool Cursor::scan_number(Number* out) {
  const char* start = p_;
  bool negative = false;
  if (p_ < end_ && *p_ == '-') {
    negative = true;
    ++p_;
  }
  if (p_ >= end_ || !is_digit(*p_)) return refuse("malformed number");
  std::uint64_t magnitude = 0;
  bool overflow = false;
  // A leading zero stands alone: in `[01]` the number ends after the 0, and array_next() refuses
  // the 1 that is left.
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ < end_ && is_digit(*p_)) {
      auto digit = static_cast<std::uint64_t>(*p_ - '0');
      // True when magnitude * 10 + digit would pass UINT64_MAX. For 18446744073709551616 the last
      // step compares 1844674407370955161 with 1844674407370955160 and sets the flag; with a final
      // 5 the two are equal and it stays clear.
      if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
      ++p_;
    }
  }
  bool integer = true;
  if (p_ < end_ && *p_ == '.') {
    integer = false;
    ++p_;
    if (p_ >= end_ || !is_digit(*p_)) return refuse("malformed number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    integer = false;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_ || !is_digit(*p_)) return refuse("malformed number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (!out) return true;
  out->text = std::string_view(start, static_cast<std::size_t>(p_ - start));
  constexpr std::uint64_t kSignedLimit = std::uint64_t{1} << 63;
  // A Float leaves u and i untouched, so its value must be taken from the text. `1.0` and `1e2`
  // are Float too, while `-0` is Signed with 0.
  if (!integer || overflow || (negative && magnitude > kSignedLimit)) {
    out->kind = Number::Kind::Float;
  } else if (!negative) {
    out->kind = Number::Kind::Unsigned;
    out->u = magnitude;
  } else {
    out->kind = Number::Kind::Signed;
    // 2^63 is set apart because negating its signed form would overflow.
    out->i = magnitude == kSignedLimit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  return true;
}

bool Cursor::read_hex4(std::uint32_t& out) {
  if (end_ - p_ < 4) return refuse("malformed escape");
  out = 0;
  for (int k = 0; k < 4; ++k) {
    char h = *p_++;
    std::uint32_t v;
    if (h >= '0' && h <= '9') {
      v = static_cast<std::uint32_t>(h - '0');
    } else if (h >= 'a' && h <= 'f') {
      v = static_cast<std::uint32_t>(h - 'a' + 10);
    } else if (h >= 'A' && h <= 'F') {
      v = static_cast<std::uint32_t>(h - 'A' + 10);
    } else {
      return refuse("malformed escape");
    }
    out = out * 16 + v;
  }
  return true;
}

// The text is valid UTF-8 as a whole, so raw bytes pass unchanged; escapes are
// checked, and an escaped surrogate must be part of a pair.
bool Cursor::scan_string(std::string* out, bool* escaped) {
  ++p_;  // opening quote
  for (;;) {
    const char* run = p_;
    while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
    if (out) out->append(run, static_cast<std::size_t>(p_ - run));
    if (p_ >= end_) return refuse("unterminated string");
    char c = *p_;
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c != '\\') return refuse("control character in string");
    if (escaped) *escaped = true;
    ++p_;
    if (p_ >= end_) return refuse("unterminated string");
    char e = *p_++;
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        std::uint32_t cp;
        if (!read_hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return refuse("unpaired surrogate");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low;
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return refuse("unpaired surrogate");
          p_ += 2;
          if (!read_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return refuse("unpaired surrogate");
          // Each half carries ten bits: d83d and de00 give 0x10000 + 0xF400 + 0x200, which is
          // 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) text_util::append_utf8(*out, cp);
        continue;
      }
      default:
        return refuse("malformed escape");
    }
    if (out) out->push_back(plain);
  }
}

}  // namespace libvelmoran::ipc::json
