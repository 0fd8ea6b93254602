/*
 * Sends a control token and the peer's id as JSON in one blocking HTTPS POST and reduces the
 * outcome to yes or no. Only a finished transfer with status 200 counts as yes, and an empty
 * origin or token is refused before any request is made. The body and header list must outlive the
 * transfer, since libcurl keeps only pointers to them.
 */
#include "control_tokens.h"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>

namespace standin_core {

namespace {

size_t ignoreBody(char*, size_t size, size_t count, void*) {
  // Reporting the full byte count tells libcurl the body was consumed; a smaller number would
  // abort the transfer.
  return size * count;
}

}  // namespace

bool claimControlToken(const ControlTokenServer& server, const std::string& token,
                       const std::string& peerId) {
  if (server.origin.empty() || token.empty()) return false;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return false;
  const std::string url = server.origin + "/api/hosts/control-tokens/claim";
  const std::string body = nlohmann::json{{"token", token}, {"peer", peerId}}.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  // Only the account server itself: no proxy, no other protocol, no redirect.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (!server.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, server.caFile.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, ignoreBody);
  const CURLcode result = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  return result == CURLE_OK && status == 200;
}

}  // namespace standin_core
