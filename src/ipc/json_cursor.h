// A pull reader over one JSON text, made for the IPC message readers: values of a
// known kind are read straight from the text, values nobody asked for are read
// over, and a value can be kept as text to be read once its tag is known.
//
// Failures come in two strengths. A soft failure says a value does not have the
// wanted form; the few lenient members may still give a default for it. A refusal
// (malformed text, a repeated member, too deep a nesting) ends the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace libvelmoran::ipc::json {

// Direct reads the text as it comes; Buffered reads a value that was kept whole
// while its tag was unknown, where a few more forms are accepted.
enum class Mode : std::uint8_t { Direct, Buffered };

// Arrays and objects that may be open at once, the message's own object included.
inline constexpr int kMaxDepth = 127;

struct Number {
  // Unsigned: no fraction or exponent, not negative, fits 64 bits; Signed: the same
  // but negative and fitting 64 signed bits; Float: every other number.
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  std::string_view text;
};

class Cursor {
 public:
  // `depth` counts the containers already open around the text (for kept values).
  Cursor(std::string_view text, Mode mode, int depth = 0, const char* origin = nullptr);

  Mode mode() const { return mode_; }
  int depth() const { return depth_; }
  const char* pos() const { return p_; }

  // The next significant byte, or -1 at the end; whitespace before it is consumed.
  int peek();

  // Soft failure: the value at hand has the wrong form. A scalar found there is
  // consumed; an array or object is not (lenient members depend on where this stops).
  bool mismatch(const char* why);
  // Soft failure at the current place, consuming nothing.
  bool fail(const char* why);
  // Hard failure.
  bool refuse(const char* why);
  bool refused() const { return refused_; }
  const char* why() const { return why_; }
  // Offset of the failure from the start of the whole message text.
  std::size_t error_offset() const { return error_offset_; }
  // Takes over the failure of a cursor over a kept value, as a refusal.
  bool adopt_failure(const Cursor& inner);
  const char* origin() const { return origin_; }

  bool begin_array();   // '[' or a mismatch
  bool begin_object();  // '{' or a mismatch
  // Right after the opening bracket: `more` tells whether an element follows; an
  // empty array is closed here.
  bool array_first(bool& more);
  // After an element: ',' (more follows) or the closing bracket.
  bool array_next(bool& more);
  // Fixed-size arrays: a ',' before the next element, where ']' means too few.
  bool array_comma();
  // Fixed-size arrays: the closing bracket, where ',' means too many.
  bool array_end();
  bool object_first(bool& more);
  bool object_next(bool& more);
  // A member name (unescaped; valid until the next key) and its colon.
  bool key(std::string_view& name);

  // After a soft failure: closes the containers opened above `depth` whose end
  // follows right away; true when none is left open.
  bool close_to(int depth);
  // Back to an earlier place (within a kept value, which is known to be well-formed).
  void rewind(const char* pos, int depth);

  bool null();  // `null` or a mismatch
  bool boolean(bool& out);
  bool number(Number& out);
  bool string(std::string& out);
  // A string as a view (unescaped; valid until the next key or text).
  bool text(std::string_view& out);

  // Reads over one well-formed value of any depth.
  bool skip();
  // Reads over one well-formed value within the depth limit and hands out its text.
  bool keep(std::string_view& text);

 private:
  bool enter(char closer);
  bool scan(bool limited);
  bool scan_string(std::string* out, bool* escaped);
  bool scan_number(Number* out);
  bool scan_literal(std::string_view word);
  bool read_hex4(std::uint32_t& out);

  const char* p_;
  const char* end_;
  const char* origin_;
  Mode mode_;
  int depth_;
  bool refused_ = false;
  const char* why_ = nullptr;
  std::size_t error_offset_ = 0;
  std::string scratch_;
  char closers_[kMaxDepth + 1] = {};
};

}  // namespace libvelmoran::ipc::json
