// Trimming of ASCII white space (space, tab, line breaks, form feed, vertical tab),
// as command outputs and hand-edited values carry it.
#pragma once

#include <string_view>

namespace text_util {

constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

constexpr std::string_view trim_ascii_space(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace text_util
