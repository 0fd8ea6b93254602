/*
 * Turns a dotted version text into one integer, folding the pieces from left to right, so that
 * versions with the same number of pieces can be compared as numbers.
 */
#include "version.h"

#include <charconv>

namespace vumo_common {
namespace {

// An optional sign followed by digits only, within int64; anything else reads as 0.
int64_t read_piece(std::string_view piece) {
  std::string_view digits = piece;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Refuses a second sign. Without this, "+-5" would lose its '+' and be read as -5.
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return 0;
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  int64_t value = 0;
  // from_chars takes a '-' but no '+', and stops at the first other character; the end test makes
  // "1rc" read as 0 rather than 1.
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

// Wraps instead of overflowing; only absurd versions get there.
int64_t wrap_add(int64_t a, int64_t b) {
  // Unsigned arithmetic wraps by definition, while signed overflow would be undefined.
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrap_mul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

}  // namespace

int64_t version_text_to_number(std::string_view text) {
  std::string_view version = text;
  std::string_view suffix;
  bool has_suffix = false;
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    version = text.substr(0, dash);
    suffix = text.substr(dash + 1);
    // A second dash ends the suffix: "1-beta" is read as 1.
    suffix = suffix.substr(0, suffix.find('-'));
    has_suffix = true;
  }

  int64_t n = 0;
  while (true) {
    const size_t dot = version.find('.');
    const int64_t piece = read_piece(version.substr(0, dot));
    // The last piece: "2.0.13-4" goes 2, 2000, then 2000 * 1000 + 130 = 2000130, and the suffix
    // makes it 2000134.
    if (dot == std::string_view::npos) {
      n = wrap_add(wrap_mul(n, 1000), wrap_mul(piece, 10));
      break;
    }
    n = wrap_add(wrap_mul(n, 1000), piece);
    version.remove_prefix(dot + 1);
  }
  if (has_suffix) n = wrap_add(n, read_piece(suffix));
  return n;
}

}  // namespace vumo_common
