/*
 * Builds ZIP archives in memory and turns folder trees into the entries for them. BuildZip writes
 * each entry's header and data to one string while it collects the matching directory records in a
 * second, which it appends at the end with a closing record that tells readers where the directory
 * starts.
 */
#include "macos_signing/zip_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace macos_signing {

namespace {

// The usual table-driven CRC-32, one byte per step, with the table built on the first call. Empty
// data gives 0.
uint32_t Crc32(const std::string& data) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xffffffffu;
  for (unsigned char byte : data) crc = table[(crc ^ byte) & 0xff] ^ (crc >> 8);
  return crc ^ 0xffffffffu;
}

void Put16(std::string& out, uint32_t v) {
  out += char(v & 0xff);
  out += char((v >> 8) & 0xff);
}
// Low half first, so numbers are little-endian: 0x04034b50 becomes the bytes 50 4b 03 04, "PK" and
// two more.
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

}  // namespace

std::string BuildZip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    // Taken before the header is appended, so the directory record points at the header's first
    // byte.
    const uint32_t offset = uint32_t(out.size());
    const uint32_t crc = Crc32(e.data);
    const uint32_t stored = uint32_t(e.data.size());
    // Only the uncompressed size can differ from the truth. Five bytes declared as 100 are written
    // as stored size 5 and full size 100, so the next header can still be found.
    const uint32_t declared = e.declared_size.value_or(stored);
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    // The DOS date for 1 January 1980 (month 1 << 5 | day 1); a fixed date keeps the output the
    // same for the same entries.
    Put16(out, 0x21);
    Put32(out, crc);
    Put32(out, stored);
    Put32(out, declared);
    Put16(out, uint32_t(e.name.size()));
    Put16(out, 0);
    out += e.name;
    out += e.data;

    Put32(central, 0x02014b50);
    // The high byte 3 names Unix as the host, which tells readers that the upper half of the
    // attributes below is a Unix mode.
    Put16(central, (3u << 8) | 20);
    Put16(central, 20);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0x21);
    Put32(central, crc);
    Put32(central, stored);
    Put32(central, declared);
    Put16(central, uint32_t(e.name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    // Mode 0100644 is 0x81a4, so it is stored as 0x81a40000.
    Put32(central, uint32_t(e.mode) << 16);
    Put32(central, offset);
    central += e.name;
  }
  const uint32_t central_offset = uint32_t(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, uint32_t(entries.size()));
  Put16(out, uint32_t(entries.size()));
  Put32(out, uint32_t(central.size()));
  Put32(out, central_offset);
  Put16(out, 0);
  return out;
}

std::vector<ZipEntry> TreeEntries(const std::string& folder, const std::string& top_name) {
  namespace fs = std::filesystem;
  std::vector<ZipEntry> entries{{top_name + "/", "", 040755, std::nullopt}};
  std::vector<fs::path> paths;
  for (const auto& item : fs::recursive_directory_iterator(folder)) paths.push_back(item.path());
  // Directory iteration has no set order. Sorting fixes it and puts a folder before its contents,
  // since a path sorts ahead of longer paths that begin with it.
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    const std::string name = top_name + "/" + path.lexically_relative(folder).string();
    if (S_ISLNK(st.st_mode)) {
      entries.push_back({name, fs::read_symlink(path).string(), 0120755, std::nullopt});
    } else if (S_ISDIR(st.st_mode)) {
      // The trailing slash is how ZIP marks a folder.
      entries.push_back({name + "/", "", 040000 | (st.st_mode & 07777), std::nullopt});
    } else if (!S_ISREG(st.st_mode)) {
      entries.push_back({name, "", st.st_mode, std::nullopt});  // a pipe or device: nothing to read
    } else {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream data;
      data << in.rdbuf();
      entries.push_back({name, data.str(), 0100000 | (st.st_mode & 07777), std::nullopt});
    }
  }
  return entries;
}

}  // namespace macos_signing
