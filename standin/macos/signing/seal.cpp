/*
 * Seals a bundle by writing a JSON inventory of its tree and a signature over that JSON into a
 * folder inside it, and later checks the tree against both. Sealing and checking both take their
 * list of entries from Inventory, so any difference between the two lists means the tree has
 * changed since it was sealed. The check first proves that the JSON is the signed one and only
 * then compares entries, since an unsigned list would prove nothing.
 */
#include "macos_signing/seal.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <text_util/hex.h>
#include <nlohmann/json.hpp>

namespace macos_signing {

namespace {

namespace fs = std::filesystem;
// Inventory compares this as text with relative paths, so it must stay without a leading or
// trailing slash.
constexpr std::string_view kSealFolder = "Contents/_CodeSignature";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // A failed open ends here too, because writing to a failed stream does nothing and leaves it
  // failed.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return text_util::to_hex(std::span<const std::uint8_t>(digest, len));
}

// Every entry below the bundle except the seal itself, described by kind and content.
nlohmann::json Inventory(const fs::path& app) {
  nlohmann::json files = nlohmann::json::object();
  for (auto it = fs::recursive_directory_iterator(app); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(app).string();
    if (rel == kSealFolder) {
      // The seal can't hold its own hash, so its folder is left out. Without this call the walk
      // would skip the folder's own entry but still go down into it.
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    // lstat describes a link itself, so a link to a folder is recorded as a link and a dangling
    // one is no error.
    if (::lstat(it->path().c_str(), &st) != 0) throw std::runtime_error("cannot read " + it->path().string());
    if (S_ISLNK(st.st_mode)) {
      files[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      files[rel] = "dir";
    } else if (S_ISREG(st.st_mode)) {
      // One execute bit of the three is enough for ":x": modes 0755 and 0700 both give it, 0644
      // gives ":-".
      files[rel] = "file:" + Sha256Hex(ReadFile(it->path())) + ((st.st_mode & 0111) ? ":x" : ":-");
    } else {
      files[rel] = "other";
    }
  }
  return files;
}

}  // namespace

void SealBundle(const std::string& app, const SealInfo& info, const KeyPair& anchor) {
  const fs::path folder = fs::path(app) / kSealFolder;
  // This must come before Inventory: if it has to create "Contents", that folder is then in the
  // sealed list, and CheckSeal won't report it as added.
  fs::create_directories(folder);
  nlohmann::json resources;
  resources["team"] = info.team;
  resources["identifier"] = info.identifier;
  resources["notarized"] = info.notarized;
  resources["files"] = Inventory(app);
  const std::string text = resources.dump();
  WriteFile(folder / "CodeResources", text);
  WriteFile(folder / "CodeSignature", Base64(anchor.Sign(text)));
}

// Returns nothing for a valid seal, else the message to print. info is filled before the signature
// is checked, so its values count only when nothing is returned.
std::optional<std::string> CheckSeal(const std::string& app, std::string_view anchor_public_key,
                                     SealInfo& info) {
  const fs::path folder = fs::path(app) / kSealFolder;
  std::error_code ec;
  if (!fs::is_directory(app, ec)) return app + ": No such file or directory";
  std::string text, signature_text;
  try {
    text = ReadFile(folder / "CodeResources");
    signature_text = ReadFile(folder / "CodeSignature");
  } catch (const std::exception&) {
    return app + ": code object is not signed at all";
  }
  nlohmann::json resources;
  try {
    resources = nlohmann::json::parse(text);
    info.team = resources.at("team").get<std::string>();
    info.identifier = resources.at("identifier").get<std::string>();
    info.notarized = resources.at("notarized").get<bool>();
  } catch (const std::exception&) {
    return app + ": invalid signature (code or signature have been modified)";
  }
  // The signature is checked over the bytes as read, not over the parsed JSON written out again,
  // because SealBundle signed exactly the text it stored.
  if (!Verify(anchor_public_key, text, DecodeBase64(signature_text))) {
    return app + ": invalid signature (code or signature have been modified)";
  }
  nlohmann::json actual;
  try {
    actual = Inventory(app);
  } catch (const std::exception&) {
    return app + ": a sealed resource is missing or invalid";
  }
  const auto& sealed = resources.at("files");
  // This pass finds added and changed entries; the pass over the sealed list below finds those
  // that are gone.
  for (const auto& [rel, kind] : actual.items()) {
    if (!sealed.contains(rel)) return app + ": a sealed resource is missing or invalid\nfile added: " + rel;
    if (sealed[rel] != kind) return app + ": a sealed resource is missing or invalid\nfile modified: " + rel;
    const std::string k = kind.get<std::string>();
    if (k.rfind("link:", 0) == 0) {
      const std::string target = k.substr(5);
      // The target is resolved as text from the link's own folder. For "Contents/link", the target
      // "../x" gives "x", which is inside, while "../../x" gives "../x" and is refused.
      const auto inside = (fs::path(rel).parent_path() / target).lexically_normal();
      if (target.empty() || target.front() == '/' || inside.empty() || *inside.begin() == "..") {
        return app + ": invalid destination for symbolic link in bundle";
      }
    }
    // Sealing records a pipe or device as "other" without complaint, so it can match the sealed
    // list and still has to be refused here.
    if (k == "other") return app + ": unsupported file type in bundle: " + rel;
  }
  for (const auto& [rel, kind] : sealed.items()) {
    if (!actual.contains(rel)) return app + ": a sealed resource is missing or invalid\nfile missing: " + rel;
  }
  return std::nullopt;
}

}  // namespace macos_signing
