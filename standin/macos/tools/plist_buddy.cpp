// PlistBuddy -c "Print :KEY" FILE: prints a top-level string, integer, real or
// boolean of an XML property list and a line feed; exit 1 when the file or the
// entry is missing.
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "fake_tool.h"

namespace {

// Replaces one entity at a time over the whole text, with &amp; last: "&amp;lt;" must end as the
// text "&lt;", and decoding the ampersand first would turn it into "<". The search resumes one
// past each replacement, so a fresh "&" is not read again.
std::string Unescape(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
      text.replace(at, std::string(from).size(), to);
    }
  }
  return text;
}

// Walks the tags of the root dictionary and gives the value that follows <key>KEY</key>.
std::optional<std::string> TopLevelValue(const std::string& xml, const std::string& key) {
  // Counts the open dict and array elements. Only depth 1, directly inside the root dictionary,
  // may match, so an equal key in a nested dictionary is passed over.
  int depth = 0;
  bool want = false;
  size_t pos = 0;
  while ((pos = xml.find('<', pos)) != std::string::npos) {
    size_t end = xml.find('>', pos);
    if (end == std::string::npos) return std::nullopt;
    std::string tag = xml.substr(pos + 1, end - pos - 1);
    pos = end + 1;
    if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
    // A container cannot be printed as a value, so it also cancels the match: a wanted key that
    // holds a dict ends as not found.
    if (tag == "dict" || tag == "array") {
      ++depth;
      want = false;
      continue;
    }
    if (tag == "/dict" || tag == "/array") {
      --depth;
      continue;
    }
    if (tag == "true/" || tag == "false/") {
      if (want && depth == 1) return tag == "true/" ? "true" : "false";
      continue;
    }
    if (tag[0] == '/' || tag.back() == '/') continue;
    size_t close = xml.find("</" + tag + ">", pos);
    if (close == std::string::npos) continue;
    std::string text = Unescape(xml.substr(pos, close - pos));
    if (depth == 1 && tag == "key") {
      want = text == key;
    } else if (depth == 1 && want) {
      return text;
    }
    // Jumps past the closing tag, whose length is the name plus three for "</" and ">": 6 for key.
    // The plist element is entered instead, because the dictionary to walk lies inside it.
    if (tag != "plist") pos = close + tag.size() + 3;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  fake_tool::LogCall("PlistBuddy", argc, argv);
  if (argc != 4 || std::string(argv[1]) != "-c") {
    std::fprintf(stderr, "Usage: PlistBuddy [-cxh] <file.plist>\n");
    return 1;
  }
  const std::string command = argv[2];
  const std::string file = argv[3];
  if (command.rfind("Print :", 0) != 0) {
    std::fprintf(stderr, "Unrecognized Command\n");
    return 1;
  }
  // Drops the 7 characters of "Print :", so "Print :Name" looks up "Name".
  const std::string key = command.substr(7);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "File Doesn't Exist, Will Create: %s\nPrint: Entry, \":%s\", Does Not Exist\n",
                 file.c_str(), key.c_str());
    return 1;
  }
  std::ostringstream xml;
  xml << in.rdbuf();
  auto value = TopLevelValue(xml.str(), key);
  if (!value) {
    std::fprintf(stderr, "Print: Entry, \":%s\", Does Not Exist\n", key.c_str());
    return 1;
  }
  std::printf("%s\n", value->c_str());
  return 0;
}
