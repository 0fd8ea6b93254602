/*
 * Accepts or refuses release and artifact addresses by their exact shape, and turns release ids
 * into versions and comparable numbers. parse_url splits the text; scheme, host and path segments
 * are then compared one by one, and a refusal is a message or, for artifacts, a plain false. An id
 * taken from a tag address can go on to release_id_display_version, which uses
 * version_text_to_number for its lower bound. No state is kept between calls.
 */
#include <libvelmoran/updater/release_url.h>

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include <libvelmoran/updater/builtin.h>
#include <libvelmoran/updater/url.h>

namespace libvelmoran::updater {

namespace {

// Empty segments are kept so that callers notice doubled and trailing slashes: "/a//b/" gives "a",
// "", "b", "". A path that does not start with "/" gives no segments. The views point into the
// caller's path and must not outlive it.
std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path.front() != '/') return out;
  path.remove_prefix(1);
  for (;;) {
    const size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The authority as written: after "://" up to the first "/", "?" or "#".
bool raw_authority_has_credentials_or_port(std::string_view text) {
  const size_t start = text.find("://");
  if (start == std::string_view::npos) return false;
  std::string_view authority = text.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  return host_port.find(':') != std::string_view::npos;
}

}  // namespace

tl::expected<std::string, std::string> validate_release_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return tl::unexpected(url.error());
  if (url->scheme != "https" || url->host != builtin::release_host())
    return tl::unexpected(fmt::format("Update URL is not a GitHub HTTPS release URL: {}", text));
  if (raw_authority_has_credentials_or_port(text) || url->port || !url->username.empty() ||
      !url->password.empty())
    return tl::unexpected(
        fmt::format("Update URL must not contain credentials or an explicit port: {}", text));
  if (url->query || url->fragment)
    return tl::unexpected(fmt::format("Update URL must not contain query or fragment: {}", text));
  const auto segments = path_segments(url->path);
  // A trailing slash adds an empty sixth segment, which is allowed. The size tests come first so
  // that the indexes here, and segments[4] below, stay inside the vector.
  const bool shape = (segments.size() == 5 || (segments.size() == 6 && segments[5].empty())) &&
                     segments[0] == "velmoran" && segments[1] == "velmoran" && segments[2] == "releases" &&
                     segments[3] == "tag";
  if (!shape) return tl::unexpected(fmt::format("Update URL is not a Velmoran release tag URL: {}", text));
  const std::string_view id = segments[4];
  if (id.empty() || id == "." || id == ".." || id.find_first_of(" #/?\\%") != std::string_view::npos)
    return tl::unexpected(fmt::format("Update URL has no release id: {}", text));
  return std::string(id);
}

tl::expected<std::string, std::string> release_id_display_version(std::string_view release_id) {
  std::string_view version = release_id;
  if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  const auto refuse = [&] {
    return tl::unexpected(fmt::format("Release id is not a stable display version: {}", release_id));
  };
  int parts = 0;
  // parts counts dots, since the last part leaves the loop before the increment: "1.5.1" ends with
  // 2, hence the + 1 below.
  for (std::string_view rest = version;; ++parts) {
    const size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return refuse();
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size() || value > 65535) return refuse();
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts + 1 != 3) return refuse();
  // Three numeric parts can still amount to nothing: "0.0.0" gives 0 and is refused, "0.0.1" gives
  // 1 and passes.
  if (version_text_to_number(version) < 1)
    return tl::unexpected(fmt::format("Release id has invalid display version: {}", release_id));
  return std::string(version);
}

bool check_artifact_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return false;
  const std::string prefix = fmt::format("https://{}/", builtin::release_host());
  // The text itself must begin with the scheme, host and "/", so an address that only matches
  // after parsing is refused too.
  if (text.substr(0, prefix.size()) != prefix) return false;
  if (url->scheme != "https" || url->host != builtin::release_host() || !url->username.empty() ||
      !url->password.empty() || url->port || url->query || url->fragment) {
    return false;
  }
  const auto segments = path_segments(url->path);
  if (segments.size() != 6 || segments[0] != "velmoran" || segments[1] != "velmoran" ||
      segments[2] != "releases" || segments[3] != "download" || segments[4].empty()) {
    return false;
  }
  const std::string_view file = segments[5];
  return !file.empty() && file != "." && file != ".." && file.find_first_of("/\\:") == std::string_view::npos;
}

// The id is inserted as given, so it should already have passed validate_release_url.
std::string release_download_base(std::string_view release_id) {
  return fmt::format("https://{}/velmoran/velmoran/releases/download/{}/", builtin::release_host(),
                     release_id);
}

int64_t version_text_to_number(std::string_view text) {
  text = text.substr(0, text.find('-'));
  uint64_t number = 0;  // wraps rather than overflows on absurd input
  for (;;) {
    const size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    int64_t value = 0;
    // from_chars takes a "-" but no "+", so a plus sign is removed by hand.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars may stop early with a partial value, so "5rc" would count as 5 without this
    // reset; "1.5rc.1" gives 1000001.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size()) value = 0;
    number = number * 1000 + static_cast<uint64_t>(value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return static_cast<int64_t>(number);
}

}  // namespace libvelmoran::updater
