/*
 * Runs HTTP transfers with libcurl on worker threads, so a caller gets control back before the
 * network answers. Both classes hand a Transfer to perform, which blocks its worker and feeds
 * body, headers and progress back through the three callbacks. HttpRequests gathers the reply in
 * memory and files it under its address, where poll picks it up once; Downloads streams to disk
 * and keeps progress in a Job read by id. Cancelling means setting an atomic flag that the
 * progress callback reads, and the thread must be joined afterwards. Maps are guarded by the
 * owner's mutex, a Job's progress by the Job's own.
 */
#include "http_client.h"

#include <strings.h>

#include <curl/curl.h>

#include <vumo_common/config/files.h>
#include <vumo_common/config/socks.h>
#include <vumo_common/file_util.h>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

namespace standin_core {
namespace {

using json = nlohmann::json;

constexpr long kTimeoutSeconds = 30;

// Lives on the worker's stack for one perform call; the callbacks get its address as their user
// pointer. onBody must be set, while onProgress and cancel may stay empty.
struct Transfer {
  std::function<void(const char*, size_t)> onBody;
  std::function<void(int64_t total, int64_t now)> onProgress;
  const std::atomic<bool>* cancel = nullptr;
  std::map<std::string, std::string> headers;
};

size_t bodyCallback(char* data, size_t size, size_t count, void* user) {
  // Reporting the full count tells curl to go on; a smaller number would abort the transfer.
  static_cast<Transfer*>(user)->onBody(data, size * count);
  return size * count;
}

size_t headerCallback(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const auto colon = line.find(':');
  if (colon != std::string::npos && line.rfind("HTTP/", 0) != 0) {
    std::string value = line.substr(colon + 1);
    // For a blank value the search gives npos, so the whole text is erased and the header is kept
    // empty.
    value.erase(0, value.find_first_not_of(" \t"));
    auto& headers = static_cast<Transfer*>(user)->headers;
    const std::string name = line.substr(0, colon);
    // A repeated name is joined, so values "a" and "b" become "a, b". The map compares names by
    // exact case.
    headers[name] = headers.count(name) ? headers[name] + ", " + value : value;
  } else if (line.rfind("HTTP/", 0) == 0) {
    static_cast<Transfer*>(user)->headers.clear();  // a redirect or 100 starts the headers over
  }
  return size * count;
}

int progressCallback(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->onProgress) t->onProgress(total, now);
  // A nonzero answer makes curl abort, and perform then answers none. curl also calls this while
  // no data arrives, so a stalled transfer can still be cancelled.
  return t->cancel && t->cancel->load() ? 1 : 0;
}

// The proxy in effect, in a form the transfer library reads.
void applyProxy(CURL* curl) {
  const auto socks = vumo_common::config::config_get_socks();
  if (!socks || socks->proxy.empty()) return;
  const std::string proxy =
      socks->proxy.find("://") == std::string::npos ? "socks5h://" + socks->proxy : socks->proxy;
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  if (!socks->username.empty()) curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, socks->username.c_str());
  if (!socks->password.empty()) curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, socks->password.c_str());
}

// Runs one transfer; answers the HTTP status, or none when it failed.
std::optional<long> perform(const HttpRequest& request, Transfer& transfer, long timeoutSeconds) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::nullopt;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for timeouts, which would not work with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (!request.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  // Zero leaves the transfer without an overall limit, as downloads need; the ten seconds for
  // connecting still apply.
  if (timeoutSeconds > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, bodyCallback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, headerCallback);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  // curl leaves the progress callback off by default, and without it neither progress nor
  // cancelling would work.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progressCallback);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  applyProxy(curl);
  if (request.method == "post") curl_easy_setopt(curl, CURLOPT_POST, 1L);
  if (request.method == "put" || request.method == "delete") {
    std::string upper = request.method == "put" ? "PUT" : "DELETE";
    // Replaces just the verb: the body options below would otherwise make this a POST.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, upper.c_str());
  }
  if (request.body && request.method != "get") {
    // The size must be set before the copy. Otherwise curl measures the body as a C string and
    // cuts it at the first zero byte.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
  }
  curl_slist* headers = nullptr;
  bool contentType = false;
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
    contentType = contentType || strcasecmp(name.c_str(), "Content-Type") == 0;
  }
  // Only the given headers: no form type of curl's own for a body.
  if (!contentType) headers = curl_slist_append(headers, "Content-Type:");
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // curl does not copy the header list, so it has to live until the transfer is over.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // A status such as 404 is still an answer; none means that no complete reply came.
  if (code != CURLE_OK) return std::nullopt;
  return status;
}

}  // namespace

HttpRequests::~HttpRequests() {
  // The flag goes up before the joins so that transfers abort early. The workers use this object's
  // members, so they must end before it does.
  quit_ = true;
  for (auto& w : workers_) w.thread.join();
}

void HttpRequests::start(HttpRequest request) {
  uint64_t generation;
  {
    // The entry exists before the thread does, so a poll right after start finds it running.
    std::lock_guard lock(mutex_);
    generation = ++generation_;
    entries_[request.url] = Entry{generation, false, std::nullopt};
  }
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)ready;
  // Joins workers whose flag is up, which takes hardly any time as the flag is their last step.
  // workers_ is not under mutex_, so calls of start must not overlap.
  std::erase_if(workers_, [](Worker& w) {
    if (!w.done->load()) return false;
    w.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({std::thread([this, request = std::move(request), generation, done] {
                        std::string body;
                        Transfer transfer;
                        transfer.onBody = [&](const char* data, size_t n) { body.append(data, n); };
                        transfer.cancel = &quit_;
                        const auto status = perform(request, transfer, kTimeoutSeconds);
                        std::optional<std::string> result;
                        if (status) {
                          json headers = json::object();
                          for (const auto& [name, value] : transfer.headers) headers[name] = value;
                          // Bytes that are not UTF-8 become replacement characters; the default
                          // handler would throw and end the process from this thread.
                          result = json{{"status_code", *status}, {"headers", headers}, {"body", body}}.dump(
                              -1, ' ', false, json::error_handler_t::replace);
                        }
                        std::lock_guard lock(mutex_);
                        auto it = entries_.find(request.url);
                        // If an address is started as generation 1 and again as 2, the first
                        // worker finds 2 here and drops its result.
                        if (it != entries_.end() && it->second.generation == generation) {
                          it->second.done = true;
                          it->second.result = std::move(result);
                        }
                        done->store(true);
                      }),
                      done});
}

std::optional<std::string> HttpRequests::poll(const std::string& url) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(url);
  if (it == entries_.end()) return std::nullopt;
  if (!it->second.done) return std::string(" ");
  // A failed request holds no result, so it answers none once and is forgotten too.
  auto result = std::move(it->second.result);
  entries_.erase(it);
  return result;
}

Downloads::~Downloads() {
  for (auto& [id, job] : jobs_) {
    job->cancel = true;
    if (job->thread.joinable()) job->thread.join();
  }
}

std::string Downloads::start(const std::string& url, const std::string& caFile) {
  const auto dir = vumo_common::config::config_path("downloads");
  std::lock_guard lock(mutex_);
  const std::string id = std::to_string(next_++);
  auto job = std::make_shared<Job>();
  job->url = url;
  job->path = (dir / ("download-" + id)).string();
  jobs_[id] = job;
  // The thread shares ownership of the Job that contains it, so whoever drops the map's reference
  // must join first.
  job->thread = std::thread([job, url, dir, caFile] {
    std::FILE* out = nullptr;
    if (!vumo_common::make_owner_directories(dir)) out = std::fopen(job->path.c_str(), "wb");
    if (out == nullptr) {
      std::lock_guard lock(job->mutex);
      job->error = "Failed to create the download file";
      return;
    }
    Transfer transfer;
    bool writeFailed = false;
    transfer.onBody = [&](const char* data, size_t n) {
      writeFailed = writeFailed || std::fwrite(data, 1, n, out) != n;
    };
    transfer.onProgress = [&](int64_t total, int64_t now) {
      std::lock_guard lock(job->mutex);
      // curl reports zero until the length is known; total then stays unset and data shows null.
      if (total > 0) job->total = total;
      job->downloaded = now;
    };
    transfer.cancel = &job->cancel;
    const auto status = perform({url, "get", std::nullopt, {}, caFile}, transfer, 0);
    // Closing comes before finished is set, so a reader who sees finished finds the file flushed.
    std::fclose(out);
    std::lock_guard lock(job->mutex);
    if (!status || writeFailed)
      job->error = "The download failed";
    else if (*status != 200)
      job->error = "The download failed with HTTP status " + std::to_string(*status);
    else {
      // Without an announced length, the received size becomes the total: 5000 bytes read as 5000
      // of 5000.
      if (!job->total) job->total = job->downloaded;
      job->finished = true;
    }
  });
  return id;
}

std::string Downloads::data(const std::string& id) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return "error:Downloader not found";
    job = it->second;
  }
  // The map's lock is already released; the shared pointer keeps the Job alive even if it is
  // cancelled meanwhile.
  std::lock_guard lock(job->mutex);
  return json{{"total_size", job->total ? json(*job->total) : json(nullptr)},
              {"downloaded_size", job->downloaded},
              {"finished", job->finished},
              {"error", job->error ? json(*job->error) : json(nullptr)}}
      .dump();
}

bool Downloads::cancel(const std::string& id) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return false;
    job = it->second;
    // Erasing under the lock makes this caller the one that joins. The join runs outside both
    // locks, since the worker takes the Job's mutex to finish.
    jobs_.erase(it);
  }
  job->cancel = true;
  if (job->thread.joinable()) job->thread.join();
  std::error_code ec;
  std::filesystem::remove(job->path, ec);
  return true;
}

void Downloads::remove(const std::string& id) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    job = it->second;
    jobs_.erase(it);
  }
  bool finished = false;
  {
    std::lock_guard lock(job->mutex);
    finished = job->finished;
  }
  // Running and failed downloads are treated alike: stopped if need be, and their file deleted
  // below.
  if (!finished) job->cancel = true;
  if (job->thread.joinable()) job->thread.join();
  std::error_code ec;
  if (!finished) {
    std::filesystem::remove(job->path, ec);
    return;
  }
  std::lock_guard lock(mutex_);
  // One file is kept per address, so a newer download of the same address deletes the older file.
  if (auto old = kept_.find(job->url); old != kept_.end() && old->second != job->path)
    std::filesystem::remove(old->second, ec);
  kept_[job->url] = job->path;
}

std::optional<std::string> Downloads::packageOf(const std::string& url) {
  std::lock_guard lock(mutex_);
  auto it = kept_.find(url);
  if (it == kept_.end()) return std::nullopt;
  return it->second;
}

}  // namespace standin_core
