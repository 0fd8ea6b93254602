/*
 * Builds the JSON lines by joining strings in a fixed key order, with text values passed through
 * Quote. Numbers and fixed phases are inserted directly.
 */
#include "result_line.h"

#include <text_util/utf8.h>

namespace ostlerwick::updater {

std::string Quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t len = text_util::utf8_sequence_length(text, i);
    // Length 0 marks a byte that starts no valid sequence. It becomes one replacement character,
    // and reading resumes at the next byte.
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 are e2 80 a8 and e2 80 a9; masking the lowest bit matches both. Testing
    // len first keeps the two look-ahead reads inside the text.
    if (len == 3 && c == 0xe2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xfe) == 0xa8) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out + "\"";
}

std::string Result(std::string_view phase, std::string_view stage, const Manifest& manifest) {
  return "{\"build\":" + std::to_string(manifest.Build) + ",\"phase\":" + Quote(phase) +
         ",\"stage\":" + Quote(stage) + ",\"version\":" + Quote(manifest.Version) + "}";
}

std::string FailureLine() {
  return "{\"phase\":\"failed\"}";
}

std::string ErrorLine(std::string_view message) {
  return "{\"message\":" + Quote(message) + ",\"phase\":\"error\"}";
}

std::string CleanupLine(const CacheCleanupResult& result) {
  // No stages are written as null, not as an empty list: {"stages":null,"bytes":0}.
  std::string stages = "null";
  if (!result.Stages.empty()) {
    stages = "[";
    for (size_t i = 0; i < result.Stages.size(); ++i) {
      if (i > 0) stages += ',';
      stages += Quote(result.Stages[i]);
    }
    stages += "]";
  }
  return "{\"stages\":" + stages + ",\"bytes\":" + std::to_string(result.Bytes) + "}";
}

}  // namespace ostlerwick::updater
