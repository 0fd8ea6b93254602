/*
 * Unpacks a Mac app from an update package and checks its signature and version. VerifyNative
 * drives the flow: it has the package extracted unless the stage already holds an "expanded"
 * folder, then runs the signature and assessment tools, and last compares the app's version fields
 * with the manifest. Extraction writes folders and files first and creates symlinks at the end, so
 * no entry is written through a link from the same archive. Failures travel back as Expected
 * errors.
 */
#include "bundle_darwin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "builtin.h"
#include "files.h"
#include "process.h"

namespace ostlerwick::updater {

namespace {

constexpr size_t kMaxLinkText = 4096;

enum class EntryKind { kFolder, kFile, kLink, kSpecial };

struct Entry {
  EntryKind kind = EntryKind::kFile;
  bool executable = false;
};

// Reads the entry's type and mode the way the archive's creator wrote them.
Entry Classify(zip_t* zip, zip_uint64_t index, std::string_view name) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  // Both outputs start at 0, which reads as a plain, non-executable file unless the name says
  // otherwise.
  zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes);
  Entry e;
  if (opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_OS_X) {
    // Unix creators keep the file mode in the upper 16 bits: 0x81ED0000 gives 0100755, an
    // executable regular file.
    const mode_t mode = attributes >> 16;
    e.executable = (mode & 0111) != 0;
    switch (mode & S_IFMT) {
      case S_IFDIR:
        e.kind = EntryKind::kFolder;
        break;
      case S_IFLNK:
        e.kind = EntryKind::kLink;
        break;
      case S_IFBLK:
      case S_IFCHR:
      case S_IFIFO:
      case S_IFSOCK:
        e.kind = EntryKind::kSpecial;
        break;
      default:
        e.kind = EntryKind::kFile;
        break;
    }
  } else if ((opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_VFAT) &&
             (attributes & 0x10)) {
    e.kind = EntryKind::kFolder;
  }
  // A trailing slash decides over whatever type the attributes gave.
  if (!name.empty() && name.back() == '/') e.kind = EntryKind::kFolder;
  return e;
}

// Accepts a name only at or below the bundle folder and only if cleaning changes nothing but one
// trailing slash, so the path that was checked is also the path that gets written.
bool SafeEntryPath(std::string_view name, std::string_view bundle, std::string& cleaned) {
  if (name.find('\\') != std::string_view::npos || (!name.empty() && name.front() == '/')) return false;
  cleaned = files::Clean(name);
  // The added '/' keeps "X.app2/a" from passing as part of "X.app".
  if (cleaned != bundle && !files::HasPrefix(cleaned, std::string(bundle) + "/")) return false;
  std::string_view trimmed = name;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return trimmed == cleaned;
}

using ZipFile = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

Expected<> WriteEntryFile(ZipFile& in, const std::string& target, uint64_t declared, bool executable) {
  const mode_t mode = executable ? 0755 : 0644;
  // O_EXCL makes a second entry with the same path fail instead of overwriting the first.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Fail(files::SysError("open", target, errno));
  bool ok = true;
  uint64_t copied = 0;
  char buffer[65536];
  while (ok && copied <= declared) {
    // Asks for up to one byte beyond the declared size. With 10 declared, an eleventh byte ends
    // the loop with copied = 11, and the comparison below rejects the entry without unpacking the
    // rest.
    const uint64_t want = std::min<uint64_t>(sizeof buffer, declared + 1 - copied);
    zip_int64_t n = zip_fread(in.get(), buffer, want);
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (zip_int64_t done = 0; ok && done < n;) {
      ssize_t w = ::write(fd, buffer + done, size_t(n - done));
      // An interrupted write is repeated from the same offset, so no bytes are lost or doubled.
      if (w < 0 && errno == EINTR) continue;
      if (w < 0)
        ok = false;
      else
        done += w;
    }
    copied += uint64_t(n);
  }
  // The umask may have removed bits from the mode given to open, so it is set again here.
  if (::fchmod(fd, mode) != 0) ok = false;
  // Some write errors are only reported on close, so its result counts too.
  if (::close(fd) != 0) ok = false;
  if (!ok || copied != declared) return Fail("invalid archive size");
  return {};
}

Expected<std::string> ReadLinkText(ZipFile& in) {
  // The spare byte tells a text of exactly 4096 bytes, which is accepted, from a longer one.
  std::string text(kMaxLinkText + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    zip_int64_t n = zip_fread(in.get(), text.data() + got, text.size() - got);
    if (n < 0) return Fail("invalid update symlink");
    if (n == 0) break;
    got += size_t(n);
  }
  if (got > kMaxLinkText) return Fail("invalid update symlink");
  text.resize(got);
  return text;
}

// Sets 0755 on the folder and on those below it. A missing root is an error, so an archive without
// entries fails here.
Expected<> OpenFolders(const std::string& root) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return Fail(files::SysError("lstat", root, errno));
  if (!S_ISDIR(st.st_mode)) return {};
  if (::chmod(root.c_str(), 0755) != 0) return Fail(files::SysError("chmod", root, errno));
  std::error_code ec;
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // is_directory follows links, so the second test keeps the walk from leaving the tree through
    // one.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      if (auto r = OpenFolders(it->path().string()); !r) return r;
    }
  }
  if (ec) return Fail("open " + root + ": " + ec.message());
  return {};
}

}  // namespace

// Names are matched exactly, and callers return the error for an unknown one before they touch any
// file.
Expected<MacProduct> macProduct(std::string_view product) {
  if (product == "host") return MacProduct{"GlimmersteadHost.app", "com.tavrelsecurity.glimmerstead.host"};
  if (product == "technician") {
    return MacProduct{"GlimmersteadTechnician.app", "com.tavrelsecurity.glimmerstead.technician"};
  }
  return Fail("unsupported Mac product");
}

std::string signingRequirement(const MacProduct& product) {
  // All the clauses must hold: a certificate chain from Apple, this team in the leaf certificate,
  // and this product's identifier. The last one keeps one product's app from being accepted as the
  // other.
  return "anchor apple generic and certificate leaf[subject.OU] = \"" + std::string(builtin::signing_team()) +
         "\" and identifier \"" + std::string(product.identifier) + "\"";
}

// Expects a destination without earlier output, as existing files are not overwritten. A failure
// leaves the entries written so far; VerifyNative removes them.
Expected<> extractMacProduct(const std::string& package, const std::string& destination,
                             std::string_view product) {
  auto mac = macProduct(product);
  if (!mac) return tl::unexpected(mac.error());
  auto fd = files::OpenRegularForReading(package);
  if (!fd) return tl::unexpected(fd.error());
  int code = 0;
  // On success the archive takes over the descriptor, so only the failure path closes it.
  // zip_discard frees the archive without writing anything back.
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_fdopen(*fd, ZIP_RDONLY, &code), &zip_discard);
  if (!zip) {
    ::close(*fd);
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = "zip: " + std::string(zip_error_strerror(&error));
    zip_error_fini(&error);
    return Fail(text);
  }
  std::vector<std::pair<std::string, std::string>> links;  // target, link text
  uint64_t total = 0;
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      return Fail("zip: " + std::string(zip_strerror(zip.get())));
    }
    const std::string name = st.name;
    std::string cleaned;
    if (!SafeEntryPath(name, mac->bundle_name, cleaned)) return Fail("unsafe update archive path");
    // An entry without a recorded size counts as 0, so as a file it passes only if it is empty.
    const uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    // The subtraction cannot wrap because total never exceeds the limit, whereas total + declared
    // could. With a limit of 100 and a total of 90, 10 more bytes pass and 11 do not.
    if (declared > kMaxExpandedBytes - total) return Fail("expanded update is too large");
    const std::string target = files::Join(destination, cleaned);
    const Entry entry = Classify(zip.get(), zip_uint64_t(i), name);
    if (entry.kind == EntryKind::kFolder) {
      if (auto made = files::MakeDirs(target, 0755); !made) return made;
    } else {
      // An archive may list a file before its folder, or not list the folder at all.
      if (auto made = files::MakeDirs(files::Dir(target), 0755); !made) return made;
      ZipFile in(zip_fopen_index(zip.get(), zip_uint64_t(i), 0), &zip_fclose);
      if (!in) return Fail("zip: " + std::string(zip_strerror(zip.get())));
      if (entry.kind == EntryKind::kLink) {
        auto text = ReadLinkText(in);
        if (!text) return tl::unexpected(text.error());
        // The text is joined to the link's own folder, since that is where the system starts
        // resolving a relative link.
        if ((!text->empty() && text->front() == '/') || text->find('\\') != std::string::npos ||
            !files::HasPrefix(files::Join(files::Dir(cleaned), *text), std::string(mac->bundle_name) + "/")) {
          return Fail("unsafe update symlink");
        }
        links.emplace_back(target, *text);
      } else if (entry.kind == EntryKind::kSpecial) {
        return Fail("unsupported archive entry");
      } else if (auto written = WriteEntryFile(in, target, declared, entry.executable); !written) {
        return written;
      }
    }
    total += declared;
  }
  if (auto opened = OpenFolders(files::Join(destination, mac->bundle_name)); !opened) return opened;
  for (const auto& [target, text] : links) {
    int rc;
    do {
      // symlink does not replace an existing name, so a link whose path is already taken ends in
      // an error.
      rc = ::symlink(text.c_str(), target.c_str());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return Fail("symlink " + text + " " + target + ": " + files::ErrnoText(errno));
    // Links have no mode of their own on Linux; there the call is refused.
    if (::fchmodat(AT_FDCWD, target.c_str(), 0755, AT_SYMLINK_NOFOLLOW) != 0 && errno != EOPNOTSUPP) {
      return Fail(files::SysError("lchmod", target, errno));
    }
  }
  return {};
}

Expected<> verifiedMacProduct(const std::string& app, std::string_view product) {
  auto mac = macProduct(product);
  if (!mac) return tl::unexpected(mac.error());
  const auto& tools = builtin::tools();
  // The leading '=' tells codesign that the requirement follows as text rather than as a file
  // name.
  if (!process::Run(tools.codesign,
                    {"--verify", "--deep", "--strict", "-R", "=" + signingRequirement(*mac), app})) {
    return Fail("Tavrel Security app signature verification failed");
  }
  if (!process::Run(tools.spctl, {"--assess", "--type", "execute", app})) {
    return Fail("macOS notarization verification failed");
  }
  return {};
}

Expected<std::string> bundleInfo(const std::string& app, std::string_view key) {
  process::Options options;
  options.capture_output = true;
  auto out =
      process::Run(builtin::tools().plist_buddy,
                   {"-c", "Print :" + std::string(key), files::Join(app, "Contents/Info.plist")}, options);
  if (!out) return out;
  const auto space = " \t\r\n\v\f";
  size_t first = out->find_first_not_of(space);
  // Output of nothing but white space becomes an empty value; past this point a last character is
  // sure to be found.
  if (first == std::string::npos) return std::string();
  // For " 42\n", first is 1 and the last kept position is 2, so 2 - 1 + 1 = 2 characters remain.
  return out->substr(first, out->find_last_not_of(space) - first + 1);
}

Expected<> VerifyNative(const std::string& stage, const Manifest& manifest) {
  auto mac = macProduct(manifest.Product);
  if (!mac) return tl::unexpected(mac.error());
  const std::string expanded = files::Join(stage, "expanded");
  struct stat st {};
  // A folder left by an earlier call is used again without unpacking, but the signature and
  // version checks below still run on it.
  if (::lstat(expanded.c_str(), &st) != 0 && errno == ENOENT) {
    if (::mkdir(expanded.c_str(), 0700) != 0) return Fail(files::SysError("mkdir", expanded, errno));
    // A partly filled folder must not stay behind, because the next call would take it for a
    // finished extraction.
    if (auto extracted = extractMacProduct(files::Join(stage, "package"), expanded, manifest.Product);
        !extracted) {
      (void)files::RemoveAll(expanded);
      return extracted;
    }
  }
  const std::string app = files::Join(expanded, mac->bundle_name);
  if (auto verified = verifiedMacProduct(app, manifest.Product); !verified) return verified;
  // Read after the signature check, so the values come from an app that has already passed it.
  // They are compared as text: build 42 matches "42" but not "42.0".
  const std::pair<std::string_view, std::string> fields[] = {
      {"CFBundleVersion", std::to_string(manifest.Build)}, {"CFBundleShortVersionString", manifest.Version}};
  for (const auto& [key, expected] : fields) {
    auto value = bundleInfo(app, key);
    if (!value || *value != expected) return Fail("signed app version does not match update metadata");
  }
  return {};
}

}  // namespace ostlerwick::updater
