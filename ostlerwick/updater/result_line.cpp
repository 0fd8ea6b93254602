#include "result_line.h"

namespace ostlerwick::updater {

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0.
size_t Utf8Length(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3f);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

}  // namespace

std::string Quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t len = Utf8Length(text, i);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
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
