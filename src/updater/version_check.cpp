/*
 * Asks the version API for the latest release and keeps that release's address if it is newer than
 * this service. check_software_update builds the JSON request, sends it over a remembered or
 * default TLS stack, then reads, validates and compares the answer. The outcome goes into one
 * mutex-guarded string, which software_update_url copies out. Each failure on the way empties that
 * string, so readers do not see the result of an earlier check.
 */
#include <libvelmoran/updater/version_check.h>

#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include <libvelmoran/ipc/json_out.h>
#include <libvelmoran/updater/builtin.h>
#include <libvelmoran/updater/download/download.h>
#include <libvelmoran/updater/release_url.h>
#include <libvelmoran/updater/strict_json.h>
#include <libvelmoran/vumos_http/http_client.h>
#include <vumo_common/fingerprint.h>
#include <vumo_common/tls.h>

namespace libvelmoran::updater {

namespace {

struct VersionCheckResponse {
  std::string url;
};

// A function-local static is built on first use, and the language makes that thread-safe, so
// neither the mutex nor the slot depends on initialisation order across the program.
std::mutex& url_mutex() {
  static std::mutex m;
  return m;
}
std::string& url_slot() {
  static std::string url;
  return url;
}
void set_software_update_url(std::string url) {
  std::lock_guard lock(url_mutex());
  url_slot() = std::move(url);
}

}  // namespace
}  // namespace libvelmoran::updater

namespace libvelmoran::ipc {

// A specialisation has to be declared in its template's namespace, which is why the updater
// namespace is closed and reopened around it. It must also come before
// read_version_check_response, which uses it.
template <>
struct RecordTraits<updater::VersionCheckResponse> : RecordDefaults {
  using Self = updater::VersionCheckResponse;
  static constexpr bool array_form = true;
  static constexpr bool missing_members_default = true;
  static constexpr auto fields = std::tuple{GLIM_IPC_FIELD(url)};
};

}  // namespace libvelmoran::ipc

namespace libvelmoran::updater {

std::string version_check_request_json(const VersionCheckRequest& request) {
  const auto write = [&](std::string_view os_version) {
    std::string text;
    ipc::json::Out out(text);
    bool first = true;
    out.raw('{');
    out.member("os", first);
    out.string("macos");
    out.member("os_version", first);
    out.string(os_version);
    out.member("arch", first);
    out.string("aarch64");
    out.member("device_id", first);
    out.bytes(request.device_id);
    out.member("typ", first);
    out.string("velmoran-client");
    out.raw('}');
    // Good output starts with "{" and so cannot be empty, which leaves the empty string free to
    // mean that writing failed.
    return out.ok() ? text : std::string();
  };
  // A version that is not valid UTF-8 is sent as the empty text.
  std::string text = write(request.os_version);
  return text.empty() ? write("") : text;
}

tl::expected<std::string, std::string> read_version_check_response(std::string_view body) {
  auto response = strict_json::read_document<VersionCheckResponse>(body, "struct VersionCheckResponse");
  if (!response) return tl::unexpected(response.error());
  return response->url;
}

std::string os_product_version() {
  // macOS answers "kern.osproductversion"; this stand-in has no such name.
  return {};
}

// Returns a copy made under the lock; a reference would let the caller read the slot while a check
// replaces it.
std::string software_update_url() {
  std::lock_guard lock(url_mutex());
  return url_slot();
}

std::vector<uint8_t> host_fingerprint_of_facts() {
  return vumo_common::cached_host_fingerprint(kFingerprintFacts);
}

// Both functions in sources must be set, since calling an empty std::function throws.
tl::expected<void, Error> check_software_update(const VersionCheckSources& sources) {
  using vumo_common::TlsType;
  // The same text serves as the request address and as the key of the remembered TLS stack.
  const std::string target = std::string(builtin::version_api_origin()) + "/version/latest";
  const auto fail = [](std::string message) {
    set_software_update_url({});
    return tl::unexpected(Error(std::move(message)));
  };

  vumos_http::HttpRequest request;
  request.method = "POST";
  request.url = target;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = version_check_request_json({sources.os_version(), sources.device_id()});

  // A remembered stack is used as it is; otherwise the built-in one, with one
  // retry on the system's stack when the request cannot be sent at all.
  const auto cached = vumo_common::tls_cached_kind(target);
  TlsType kind = cached.value_or(TlsType::Corels);
  // The stack is fixed when a client is built, so each attempt builds its own. The false keeps
  // certificate checks on for both attempts, and a client that cannot be built is reported like a
  // failed request.
  const auto send = [&](TlsType k) -> tl::expected<vumos_http::HttpResponse, vumos_http::HttpError> {
    auto client = vumos_http::build_blocking_http_client(k, false);
    if (!client) return tl::unexpected(client.error());
    return client->send(request);
  };
  auto response = send(kind);
  // An HTTP error status is still a response, so a 500 does not lead to a second attempt.
  if (!response && !cached && response.error().is_send_failure()) {
    kind = TlsType::NativeTls;
    response = send(kind);
  }
  if (!response) return fail(response.error().message);
  // Remembered before the status is looked at: any answer, even a 503, shows that this stack
  // reaches the server.
  vumo_common::tls_cache_kind(target, kind, false);
  if (response->status < 200 || response->status > 299)
    return fail(fmt::format("Software update check failed with HTTP status: {}",
                            download::status_text(response->status)));

  auto url = read_version_check_response(response->body);
  if (!url) return fail(url.error());
  auto id = validate_release_url(*url);
  if (!id) return fail(id.error());
  auto version = release_id_display_version(*id);
  if (!version) return fail(version.error());
  // The comparison is strict, so being offered the running version empties the address and still
  // counts as a successful check.
  const bool newer = version_text_to_number(*version) > version_text_to_number(kServiceVersion);
  set_software_update_url(newer ? *url : std::string());
  return {};
}

}  // namespace libvelmoran::updater
