// Fake hdiutil: "attach -readonly -nobrowse -mountpoint M IMAGE" unpacks the
// image (a ZIP made by the test signing helper) into M, files, links, named
// pipes and device files (the null device) with their modes, and refuses an image whose entries do not check
// out (a tampered byte fails the entry's checksum) or would land outside M, leaving M empty. "detach M
// -force" empties M again; an M that is not a folder is refused.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_tool.h"

namespace fs = std::filesystem;

namespace {

void empty_folder(const fs::path& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) fs::remove_all(e.path(), ec);
}

bool safe_name(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name))
    if (part == "..") return false;
  return true;
}

bool unpack(const std::string& image, const fs::path& mount) {
  int code = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(
      zip_open(image.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code), &zip_discard);
  if (!zip) return false;
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip.get(), zip_uint64_t(i), 0, &st) != 0) return false;
    const std::string name = st.name;
    if (!safe_name(name)) return false;
    zip_uint8_t os = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip.get(), zip_uint64_t(i), 0, &os, &attributes);
    const mode_t mode = attributes >> 16;
    const fs::path target = mount / name;
    std::error_code ec;
    if (name.back() == '/' || S_ISDIR(mode)) {
      fs::create_directories(target, ec);
      if (ec) return false;
      continue;
    }
    if (S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode)) {
      fs::create_directories(target.parent_path(), ec);
      if (::mknod(target.c_str(), mode, S_ISFIFO(mode) ? 0 : makedev(1, 3)) != 0) return false;
      continue;
    }
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip.get(), zip_uint64_t(i), 0),
                                                            &zip_fclose);
    if (!file) return false;
    std::string data;
    char buffer[8192];
    zip_int64_t n;
    while ((n = zip_fread(file.get(), buffer, sizeof buffer)) > 0) data.append(buffer, size_t(n));
    if (n < 0) return false;  // a checksum that does not match ends here
    if (data.size() != st.size) return false;
    fs::create_directories(target.parent_path(), ec);
    if (S_ISLNK(mode)) {
      if (::symlink(data.c_str(), target.c_str()) != 0) return false;
      continue;
    }
    FILE* out = std::fopen(target.c_str(), "wbx");
    if (!out) return false;
    const bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    if (std::fclose(out) != 0 || !written) return false;
    ::chmod(target.c_str(), (mode & 07777) ? (mode & 07777) : 0644);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fake_tool::LogCall("hdiutil", argc, argv);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 6 && args[0] == "attach" && args[1] == "-readonly" && args[2] == "-nobrowse" &&
      args[3] == "-mountpoint") {
    const fs::path mount = args[4];
    if (!fs::is_directory(mount) || !fs::is_empty(mount)) {
      std::fprintf(stderr, "hdiutil: attach failed - mount point unusable\n");
      return 1;
    }
    if (!unpack(args[5], mount)) {
      empty_folder(mount);
      std::fprintf(stderr, "hdiutil: attach failed - image not recognized\n");
      return 1;
    }
    return 0;
  }
  if (args.size() == 3 && args[0] == "detach" && args[2] == "-force") {
    if (!fs::is_directory(args[1])) {
      std::fprintf(stderr, "hdiutil: detach failed - No such file or directory\n");
      return 1;
    }
    empty_folder(args[1]);
    return 0;
  }
  std::fprintf(stderr, "hdiutil: unsupported arguments\n");
  return 2;
}
