/*
 * Plays the server side of a QuickSupport session from memory, taking a support request from code
 * to connection. Posting an accepted code opens a request, polling it by GET moves it towards
 * approval, and connect then issues a connection id with a launch link. Requests and connections
 * sit in two maps keyed by generated ids, so a caller must carry the id from one answer into the
 * next call. endConnections changes what later polls of a connection report.
 */
#include "standin_account/quick_support_fixture.h"

#include <nlohmann/json.hpp>

namespace standin {

namespace {

using QsJson = nlohmann::ordered_json;

FixtureAnswer qsAnswer(int status, const QsJson& body) {
  return {status, body.dump(), {}};
}

}  // namespace

QuickSupportFixture::QuickSupportFixture(std::function<std::string(const std::string&, int)> token,
                                         std::function<std::string(int)> hex)
    : token_(std::move(token)), hex_(std::move(hex)) {}

// The digits are laid out 8-4-4-4-12 as in a version 4 UUID. The fixed 4 is the version digit and
// the fixed a is a valid variant digit, so those two groups ask hex_ for three.
std::string QuickSupportFixture::uuid() {
  return hex_(8) + "-" + hex_(4) + "-4" + hex_(3) + "-a" + hex_(3) + "-" + hex_(12);
}

// Gives nullopt only for paths outside the base; an unknown path below it gets a 404.
std::optional<FixtureAnswer> QuickSupportFixture::handle(bool post, const std::string& path,
                                                         const std::string& body) {
  static const std::string base = "/api/quick-support/";
  if (path.rfind(base, 0) != 0) return std::nullopt;
  const std::string rest = path.substr(base.size());
  if (post && rest == "request") {
    // With exceptions off, bad JSON parses to a discarded value. That is not an object, so the
    // code ends up empty and nothing is thrown.
    const QsJson j = QsJson::parse(body, nullptr, false);
    const std::string code =
        j.is_object() && j.contains("code") && j["code"].is_string() ? j["code"].get<std::string>() : "";
    if (code == kQuickSupportRateLimited)
      return qsAnswer(
          429, {{"code", "RATE_LIMITED"}, {"error", "Too many QuickSupport attempts. Wait a minute."}});
    if (code == kQuickSupportMalformed) return qsAnswer(200, {{"requestId", "Request-1"}});
    if (code != kQuickSupportApproved)
      return qsAnswer(
          404, {{"code", "CODE_UNAVAILABLE"},
                {"error", "This QuickSupport number is not available. Ask the customer to check it."}});
    const std::string id = uuid();
    requests_[id] = {};
    return qsAnswer(200, {{"requestId", id}});
  }
  if (rest.rfind("requests/", 0) == 0) {
    std::string id = rest.substr(std::string("requests/").size());
    std::string action;
    // "abc/cancel" splits into abc and cancel. Without a slash the action stays empty, which marks
    // a plain poll.
    if (const std::size_t slash = id.find('/'); slash != std::string::npos) {
      action = id.substr(slash + 1);
      id = id.substr(0, slash);
    }
    // A cancelled request stays in the map but answers like an unknown id, so a second cancel gets
    // 404.
    auto it = requests_.find(id);
    if (it == requests_.end() || it->second.cancelled)
      return qsAnswer(404, {{"error", "This support request has ended."}});
    Request& r = it->second;
    if (post && action == "cancel") {
      r.cancelled = true;
      return qsAnswer(200, QsJson::object());
    }
    if (!post && action.empty()) {
      ++r.polls;
      // The count has already been raised: poll 1 says pending, poll 2 approved but not ready,
      // poll 3 ready.
      return qsAnswer(200, {{"ready", r.polls >= 3}, {"state", r.polls >= 2 ? "approved" : "pending"}});
    }
    if (post && action == "connect") {
      // Needs the same three polls that report ready, and works once per request.
      if (r.polls < 3 || r.connected)
        return qsAnswer(409, {{"error", "The customer has not allowed the session."}});
      r.connected = true;
      const std::string connection = uuid();
      // An empty string marks an open connection; other text is the reason it ended.
      connections_[connection] = "";
      const std::string launch = "glimmersteadtechnician://" + std::string(kQuickSupportTarget) + "/r@" +
                                 fixtureServiceHost() + ":21216?password=" + token_("gsc_", 43) +
                                 "&key=" + hex_(6) + "+/=~" + token_("gsr_", 43);
      return qsAnswer(200,
                      {{"connectionId", connection}, {"target", kQuickSupportTarget}, {"launchUrl", launch}});
    }
    return qsAnswer(404, {{"error", "Not found."}});
  }
  if (!post && rest.rfind("connections/", 0) == 0) {
    auto it = connections_.find(rest.substr(std::string("connections/").size()));
    if (it == connections_.end())
      return qsAnswer(404, {{"error", "This QuickSupport connection is unknown."}});
    if (it->second.empty()) return qsAnswer(200, {{"state", "open"}});
    return qsAnswer(200, {{"state", "ended"}, {"reason", it->second}});
  }
  return qsAnswer(404, {{"error", "Not found."}});
}

// Connections that have already ended keep their first reason. An empty reason would leave the
// others open.
void QuickSupportFixture::endConnections(const std::string& reason) {
  for (auto& [id, ended] : connections_)
    if (ended.empty()) ended = reason;
}

}  // namespace standin
