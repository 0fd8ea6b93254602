/*
 * Fetches one HTTPS address with libcurl and streams the answer to the caller's Sink, refusing
 * redirects. Get keeps a Transfer on its stack that OnHeader and OnWrite share while
 * curl_easy_perform runs. OnHeader decides at the end of each response head whether to go on, and
 * only then does OnWrite pass body bytes along. Afterwards Get reads the flags to tell a failed
 * request from a broken body or a stop asked for by the Sink.
 */
#include "http.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

#include "builtin.h"

namespace ostlerwick::updater::http {

namespace {

struct Transfer {
  CURL* curl = nullptr;
  Sink* sink = nullptr;
  bool location_seen = false;
  bool redirect_refused = false;
  bool status_known = false;
  bool stopped = false;
  long status = 0;
};

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    // Every response head opens with its own status line, so a Location from an interim answer
    // must not count against the next one.
    t.location_seen = false;
    return n;
  }
  if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) t.location_seen = true;
  // The decision waits for the blank line that ends the head, since a Location header can come
  // anywhere before it.
  if (line != "\r\n" && line != "\n") return n;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return n;  // an interim answer; the real one follows
  if (IsRedirect(status) && t.location_seen) {
    t.redirect_refused = true;
    // Returning fewer bytes than were given makes libcurl abort the transfer; the flag set
    // beforehand records why.
    return 0;
  }
  t.status = status;
  t.status_known = true;
  if (!t.sink->OnStatus(status)) {
    t.stopped = true;
    return 0;
  }
  return n;
}

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Body bytes before a final head ended (a head cut short by a bare CR) are
  // not handed on: the transfer stops and reports that no status came.
  if (!t.status_known) return 0;
  if (!t.sink->OnBody(std::string_view(data, n))) {
    t.stopped = true;
    return 0;
  }
  return n;
}

}  // namespace

Outcome Get(const std::string& url, std::chrono::seconds limit, Sink& sink) {
  // The static makes the global set-up run once per process, however often Get is called.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  Outcome out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(initialised ? curl_easy_init() : nullptr,
                                                           &curl_easy_cleanup);
  if (!curl) {
    out.request_error = "could not start the HTTP client";
    return out;
  }
  Transfer t{curl.get(), &sink};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Since libcurl doesn't follow redirects, OnHeader sees them. One without a Location header goes
  // to the Sink as an ordinary status.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // This limits the whole transfer, body included, and not just the connection.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  const auto& hooks = builtin::http_hooks();
  if (!hooks.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, hooks.ca_file.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connect_to(nullptr, &curl_slist_free_all);
  if (!hooks.connect_to.empty()) {
    connect_to.reset(curl_slist_append(nullptr, hooks.connect_to.c_str()));
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  }
  CURLcode code = curl_easy_perform(c);
  const std::string reason = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
  out.status = t.status;
  // A refused redirect also leaves status_known false, so it has to be tested first to get its own
  // message. A stop by the Sink sets neither error.
  if (t.redirect_refused) {
    out.request_error = "Get \"" + url + "\": " + std::string(kRedirectRefused);
  } else if (!t.status_known) {
    out.request_error = "Get \"" + url + "\": " + reason;
  } else if (code != CURLE_OK && !t.stopped) {
    out.body_error = reason;
  }
  return out;
}

}  // namespace ostlerwick::updater::http
