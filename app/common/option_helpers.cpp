/*
 * Turns the core's text options into booleans and back, and decides whether a view is blocked
 * while a peer moves the mouse. Reads pass the stored text through option2bool and writes pass the
 * flag through bool2option, so both directions follow the same key rules and a written flag reads
 * back unchanged. The custom-client flag is fetched once and then decides the default texts. The
 * blocking check suspends several times, so it shares a counter per flag with leave(), by which a
 * later call outdates an earlier one.
 */
#include "common/option_helpers.h"

#include <qcoro/qcorotimer.h>

#include <QDateTime>
#include <chrono>

#include "generated_bridge/velmoran_impl.h"
#include "window_context.h"

namespace app::common {
namespace {

// Used by both option2bool and bool2option, so moving a key in or out of this set changes how it
// is read and how its off state is stored.
bool isYOnlyKey(const QString& key) {
  return key.startsWith(QLatin1String("allow-")) || key == QLatin1String("stop-service") ||
         key == QLatin1String("direct-server") || key == QLatin1String("force-always-relay");
}

// Mouse input of a controlling peer this recent blocks the view.
constexpr int64_t kBlockWindowMs = 120;

}  // namespace

bool option2bool(const QString& key, const QString& value) {
  if (key.startsWith(QLatin1String("enable-"))) return value != QLatin1String("N");
  // The comparison is exact: "force-always-relay" with "y" or an empty text is off.
  if (isYOnlyKey(key)) return value == QLatin1String("Y");
  return value != QLatin1String("N");
}

QString OptionHelpers::bool2option(const QString& key, bool on) {
  // These keys skip the next branch and reach the last return, so on is stored as "Y" in a
  // standard build too.
  const bool alwaysExplicit = key == QLatin1String("enable-udp-punch") || key == QLatin1String("enable-ipv6-punch") ||
                              key == QLatin1String("enable-webrtc");
  if (key.startsWith(QLatin1String("enable-")) && !alwaysExplicit)
    return on ? defaultOptionYes() : QStringLiteral("N");
  // The empty text can stand for off here because option2bool takes anything but "Y" as off for
  // these keys; for the "enable-" keys above it reads as on.
  if (isYOnlyKey(key)) return on ? QStringLiteral("Y") : defaultOptionNo();
  return on ? QStringLiteral("Y") : QStringLiteral("N");
}

// The key is taken by value because it is used again after the suspension, when a caller's
// temporary may be gone.
QCoro::Task<bool> OptionHelpers::mainGetBoolOption(QString key) {
  const QString value = co_await window_.bind().mainGetOption(key);
  co_return option2bool(key, value);
}

bool OptionHelpers::mainGetBoolOptionSync(const QString& key) {
  return option2bool(key, window_.bind().mainGetOptionSync(key));
}

QCoro::Task<void> OptionHelpers::mainSetBoolOption(QString key, bool on) {
  co_await window_.bind().mainSetOption(key, bool2option(key, on));
}

bool OptionHelpers::mainGetLocalBoolOptionSync(const QString& key) {
  return option2bool(key, window_.bind().mainGetLocalOption(key));
}

QCoro::Task<void> OptionHelpers::mainSetLocalBoolOption(QString key, bool on) {
  co_await window_.bind().mainSetLocalOption(key, bool2option(key, on));
}

bool OptionHelpers::mainGetPeerBoolOptionSync(const QString& peerId, const QString& key) {
  return option2bool(key, window_.bind().mainGetPeerOptionSync(peerId, key));
}

bool OptionHelpers::isOptionFixed(const QString& key) { return window_.bind().mainIsOptionFixed(key); }

bool OptionHelpers::builtinIsY(const QString& key) {
  return window_.bind().mainGetBuildinOption(key) == QLatin1String("Y");
}

bool OptionHelpers::isUnlockPinDisabled() { return builtinIsY(QStringLiteral("disable-unlock-pin")); }
bool OptionHelpers::isChangeIdDisabled() { return builtinIsY(QStringLiteral("disable-change-id")); }
bool OptionHelpers::isChangePermanentPasswordDisabled() {
  return builtinIsY(QStringLiteral("disable-change-permanent-password"));
}

bool OptionHelpers::listNotEmpty(const QString& key) {
  const QString value = window_.bind().mainGetOptionSync(key);
  // Only these two texts count as empty; ",," is a non-empty list.
  return !value.isEmpty() && value != QLatin1String(",");
}

bool OptionHelpers::whitelistNotEmpty() { return listNotEmpty(QStringLiteral("whitelist")); }
bool OptionHelpers::idWhitelistNotEmpty() { return listNotEmpty(QStringLiteral("id-whitelist")); }

bool OptionHelpers::isCustomClient() {
  // The optional tells "not asked yet" from a cached false, so a false answer is not fetched
  // again.
  if (!customClient_) customClient_ = window_.bind().isCustomClient();
  return *customClient_;
}

QString OptionHelpers::appName() {
  if (appName_.isEmpty()) appName_ = window_.bind().mainGetAppNameSync();
  return appName_;
}

bool OptionHelpers::supportsAdvancedConnectionModes() {
  // Asks the core directly instead of using appName(), so a name cached earlier has no influence
  // here.
  return window_.bind().mainGetAppNameSync() != QLatin1String("GlimmersteadTechnician");
}

bool OptionHelpers::isInputSourceUi() { return window_.stateGlobal().inputSource == QLatin1String("Input source 2"); }

QString OptionHelpers::translate(const QString& text) {
  if (text.startsWith(QLatin1String("Failed to")) && text.contains(QLatin1String(": "))) {
    QStringList pieces = text.split(QStringLiteral(": "));
    // The recursion is one level deep: a piece left by the split holds no ": ", so it goes
    // straight to the lookup below.
    for (QString& piece : pieces) piece = translate(piece);
    return pieces.join(QStringLiteral(": "));
  }
  return window_.platformFFI().translate(text, window_.localeName());
}

int64_t OptionHelpers::versionCmp(const QString& a, const QString& b) {
  // Compares the core's numbers rather than the texts, so "1.10.0" is newer than "1.9.9".
  return window_.bind().versionToNumber(a) - window_.bind().versionToNumber(b);
}

QString OptionHelpers::defaultOptionYes() { return isCustomClient() ? QStringLiteral("Y") : QString(); }
QString OptionHelpers::defaultOptionNo() { return isCustomClient() ? QStringLiteral("N") : QString(); }
QString OptionHelpers::defaultOptionLang() { return isCustomClient() ? QStringLiteral("default") : QString(); }
QString OptionHelpers::defaultOptionTheme() { return isCustomClient() ? QStringLiteral("system") : QString(); }
// The lone comma is a text that listNotEmpty treats as an empty list.
QString OptionHelpers::defaultOptionWhitelist() { return isCustomClient() ? QStringLiteral(",") : QString(); }
QString OptionHelpers::defaultOptionApproveMode() {
  return isCustomClient() ? QStringLiteral("password-click") : QString();
}
QString OptionHelpers::defaultOptionAccessMode() { return isCustomClient() ? QStringLiteral("custom") : QString(); }

QCoro::Task<bool> OptionHelpers::canBeBlocked() {
  auto& bind = window_.bind();
  const QString byPermissions =
      co_await bind.mainGetCommon(QStringLiteral("is-remote-modify-enabled-by-control-permissions"));
  // The permissions outrank the options: "true" prevents blocking even in "view" mode. An answer
  // other than these two leaves the decision to the options below.
  if (byPermissions == QLatin1String("true")) co_return false;
  if (byPermissions == QLatin1String("false")) co_return true;
  const QString accessMode = co_await bind.mainGetOption(QStringLiteral("access-mode"));
  const QString key = QStringLiteral("allow-remote-config-modification");
  // This is an "allow-" key, so an unset option means no remote modification and, outside "full"
  // mode, a view that may be blocked.
  const bool remoteModify = option2bool(key, co_await bind.mainGetOption(key));
  if (accessMode == QLatin1String("view")) co_return true;
  if (accessMode == QLatin1String("full")) co_return false;
  co_return !remoteModify;
}

QCoro::Task<void> OptionHelpers::shouldBeBlocked(QProperty<bool>& block, std::function<QCoro::Task<bool>()> check) {
  // Taken before the first suspension, so a check started later always holds a higher number.
  const uint64_t generation = ++blockChecks_[&block];
  // Looks the counter up again at each use, because other checks or leave() may have raised it
  // during a suspension.
  auto current = [&] { return blockChecks_[&block] == generation; };
  if (check && !co_await check()) {
    if (current()) block = false;
    co_return;
  }
  // Taken before the wait, so input arriving during it counts too. With now at 1000, input at 1050
  // gives -50 and blocks, input at 900 gives 100 and blocks, and input at 880 gives 120 and does
  // not.
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  co_await window_.bind().mainCheckMouseTime();
  co_await QCoro::sleepFor(std::chrono::milliseconds(kBlockWindowMs));
  const double mouseTime = co_await window_.bind().mainGetMouseTime();
  if (current()) block = static_cast<double>(now) - mouseTime < static_cast<double>(kBlockWindowMs);
}

void OptionHelpers::leave(QProperty<bool>& block) {
  // Makes current() false in the checks still suspended, so they skip their write.
  ++blockChecks_[&block];
  block = false;
}

OptionHelpers& optionHelpers(WindowContext& window) {
  // One shared instance matters: a second one would have its own counters, and its leave() would
  // not stop checks running in the first.
  if (auto* helpers = window.container().find<OptionHelpers>()) return *helpers;
  return window.container().put(std::make_shared<OptionHelpers>(window));
}

}  // namespace app::common
