// glimmerstead-update ACTION PRODUCT [OPERANDS]: one action per run, at most one
// JSON line on standard output, nothing on standard error.
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "cache_darwin.h"
#include "manifest.h"
#include "platform_darwin.h"
#include "result_line.h"
#include "stage.h"
#include "viewer_service_other.h"

namespace {

using namespace ostlerwick::updater;

// Hands back the given status so that callers can print and return in one statement. If the output
// is closed the loop gives up, but the exit status still tells the outcome.
int Print(const std::string& line, int status) {
  std::string text = line + "\n";
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  return status;
}

int Error(const std::string& message) {
  return Print(ErrorLine(message), 1);
}

template <typename Int>
Expected<Int> ParseInteger(const std::string& text) {
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return Fail("parsing \"" + text + "\": value out of range");
  // from_chars stops at the first character that doesn't fit, so "12x" yields 12 with end before
  // the x and is rejected. Empty text, a leading space and a plus sign fail as well.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Fail("parsing \"" + text + "\": invalid syntax");
  }
  return value;
}

int RunCheck(const std::string& product) {
  (void)CleanupCache(product, false);
  // A recorded failure takes precedence over a ready or available update. Taking it removes the
  // marker, so the next check can go on to the steps below.
  if (TakeFailure()) return Print(FailureLine(), 0);
  if (product == "technician") {
    // A stage that is already prepared answers the check without asking for a release.
    if (auto ready = Cached(product)) return Print(Result("ready", ready->stage, ready->manifest), 0);
  }
  auto release = Check(product);
  if (!release) return Error(release.error());
  // An empty document means there is no release to offer, which is reported as "current".
  if (!release->document.empty()) return Print(Result("available", "", release->manifest), 0);
  return Print(Result("current", "", Manifest{}), 0);
}

int RunStage(const std::string& product) {
  auto staged = Stage(product);
  if (!staged) return Error(staged.error());
  // An empty stage path is a success with nothing to install, not an error.
  if (staged->stage.empty()) return Print(Result("current", "", Manifest{}), 0);
  return Print(Result("ready", staged->stage, staged->manifest), 0);
}

int RunApply(const std::vector<std::string>& words) {
  // The count includes the program name and the action, so the product and three more operands
  // must follow. The last one is the parent number.
  if (words.size() != 6) return Error("invalid apply arguments");
  auto parent = ParseInteger<int64_t>(words[5]);
  if (!parent) return Error(parent.error());
  const std::string& product = words[2];
  auto applied = Apply(words[3], product, words[4], *parent);
  // Success prints nothing; the exit status alone reports it.
  if (applied) return 0;
  if (product == "technician") {
    // The marker is written before ReopenAfterFailure, so that a check made after the reopening
    // can find it.
    SaveFailure();
    ReopenAfterFailure(words[4]);
  }
  return Error(applied.error());
}

int RunCleanup(const std::string& product, bool listing_only) {
  auto cleaned = CleanupCache(product, listing_only);
  if (!cleaned) return Error(cleaned.error());
  return Print(CleanupLine(*cleaned), 0);
}

}  // namespace

int main(int argc, char** argv) {
  // sodium_init returns 1 when the library is already running, so only a negative value is a
  // failure.
  if (sodium_init() < 0) return Error("could not start the signature library");
  std::vector<std::string> words(argv, argv + argc);
  if (words.size() < 3) return Error("an action and product are required");
  const std::string& action = words[1];
  const std::string& product = words[2];
  if (action == "check") return RunCheck(product);
  if (action == "stage") return RunStage(product);
  if (action == "apply") return RunApply(words);
  if (action == "cleanup") return RunCleanup(product, false);
  if (action == "cleanup-preview") return RunCleanup(product, true);
  if (action == "service-apply") {
    if (words.size() == 4 && product == "technician") return Error(std::string(kViewerServiceUnavailable));
    return Error("invalid service apply arguments");
  }
  if (action == "viewer-restart") {
    if (words.size() != 4) return Error("invalid Viewer restart arguments");
    // Here the product's position holds a number. Both numbers are parsed first, so a malformed
    // one gets its own error instead of the general refusal.
    if (auto a = ParseInteger<int>(words[2]); !a) return Error(a.error());
    if (auto b = ParseInteger<int64_t>(words[3]); !b) return Error(b.error());
    return Error(std::string(kViewerServiceUnavailable));
  }
  if (action == "viewer-update" || action == "viewer-service")
    return Error(std::string(kViewerServiceUnavailable));
  return Error("unknown update action");
}
