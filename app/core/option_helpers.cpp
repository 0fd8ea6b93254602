/*
 * Translates the core's option texts into switches and back, and decides whether a view is blocked
 * while a peer controls this computer. The readers share option2bool and the writers bool2option;
 * both sort keys by the same prefixes and names, so a stored switch reads back unchanged. The
 * default texts depend on isCustomClient, whose answer is kept in a WindowCache in the window's
 * container, next to the application's name and the pending timers. shouldBeBlocked waits on such
 * a timer between its two mouse calls, and the generation in BlockFlag lets only the latest check
 * write the flag.
 */
#include "core/option_helpers.h"

#include <chrono>
#include <coroutine>
#include <map>
#include <optional>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"

namespace app::common {
namespace {

// What the helpers keep per window, in the window's container.
struct WindowCache {
  // Unset means not asked yet, which a plain false could not tell apart from a negative answer.
  std::optional<bool> customClient;
  QString appName;
  // The only handles of the block checks' waits: they die with the window, so a
  // check never resumes into a window that has gone.
  std::map<std::uint64_t, models::Timer> waits;
  // Counts up without reuse, so each wait has its own key in the map.
  std::uint64_t nextWait = 0;
};

// Creates the cache on first use. The container holds it from then on, so later calls find the
// same one.
WindowCache& cacheOf(WindowContext& ctx) {
  if (auto* cache = ctx.container().find<WindowCache>()) return *cache;
  return ctx.container().put(std::make_shared<WindowCache>());
}

// Resumes after `delay` on the window's clock unless the window went first.
struct Delay {
  WindowContext& ctx;
  std::chrono::milliseconds delay;
  // Suspends even for a zero delay, so the waiter is resumed by the clock's timer.
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) const {
    WindowCache& cache = cacheOf(ctx);
    const std::uint64_t id = cache.nextWait++;
    cache.waits[id] = ctx.clock().oneShot(delay, [&cache, id, waiter] {
      cache.waits.erase(id);
      waiter.resume();
    });
  }
  void await_resume() const noexcept {}
};

bool isOnOnlyWhenYes(const QString& key) {
  return key.startsWith(QLatin1String("allow-")) || key == QLatin1String("stop-service") ||
         key == QLatin1String("direct-server") || key == QLatin1String("force-always-relay");
}

// These must not follow a changed default: they are always stored explicitly.
bool isAlwaysExplicit(const QString& key) {
  return key == QLatin1String("enable-udp-punch") || key == QLatin1String("enable-ipv6-punch") ||
         key == QLatin1String("enable-webrtc");
}

// The source of all the default texts below: a custom client gets the literal, every other client
// the empty text.
QString customOrEmpty(WindowContext& ctx, const char* custom) {
  return isCustomClient(ctx) ? QString::fromLatin1(custom) : QString();
}

bool builtinYes(WindowContext& ctx, const char* key) {
  return ctx.bind().mainGetBuildinOption(QString::fromLatin1(key)) == QLatin1String("Y");
}

// "," is what defaultOptionWhitelist gives in a custom client, so it has to read as no entries
// here.
bool listNotEmpty(WindowContext& ctx, const char* key) {
  const QString value = ctx.bind().mainGetOptionSync(QString::fromLatin1(key));
  return !value.isEmpty() && value != QLatin1String(",");
}

// Serves both as the wait in shouldBeBlocked and as the age limit for a mouse move.
constexpr std::chrono::milliseconds kMouseWindow{120};

}  // namespace

// An unexpected text falls on the key's default side: "1" is on for "enable-x" and off for
// "allow-x".
bool option2bool(const QString& key, const QString& value) {
  if (key.startsWith(QLatin1String("enable-"))) return value != QLatin1String("N");
  if (isOnOnlyWhenYes(key)) return value == QLatin1String("Y");
  return value != QLatin1String("N");
}

QString bool2option(WindowContext& ctx, const QString& key, bool on) {
  // For "enable-x", on is the default side and may become the empty text, while off is always "N".
  // The explicit keys skip this branch and end at the last line.
  if (key.startsWith(QLatin1String("enable-")) && !isAlwaysExplicit(key))
    return on ? defaultOptionYes(ctx) : QStringLiteral("N");
  // The mirror case: for "allow-x" off is the default side, stored as the empty text or, in a
  // custom client, as "N".
  if (isOnOnlyWhenYes(key)) return on ? QStringLiteral("Y") : defaultOptionNo(ctx);
  return on ? QStringLiteral("Y") : QStringLiteral("N");
}

// The key is taken by value because it is used again after the wait, when a caller's string could
// be gone.
QCoro::Task<bool> mainGetBoolOption(WindowContext& ctx, QString key) {
  const QString value = co_await ctx.bind().mainGetOption(key);
  co_return option2bool(key, value);
}

bool mainGetBoolOptionSync(WindowContext& ctx, const QString& key) {
  return option2bool(key, ctx.bind().mainGetOptionSync(key));
}

QCoro::Task<void> mainSetBoolOption(WindowContext& ctx, QString key, bool on) {
  co_await ctx.bind().mainSetOption(key, bool2option(ctx, key, on));
}

bool mainGetLocalBoolOptionSync(WindowContext& ctx, const QString& key) {
  return option2bool(key, ctx.bind().mainGetLocalOption(key));
}

QCoro::Task<void> mainSetLocalBoolOption(WindowContext& ctx, QString key, bool on) {
  co_await ctx.bind().mainSetLocalOption(key, bool2option(ctx, key, on));
}

bool mainGetPeerBoolOptionSync(WindowContext& ctx, const QString& peerId, const QString& key) {
  return option2bool(key, ctx.bind().mainGetPeerOptionSync(peerId, key));
}

QString defaultOptionYes(WindowContext& ctx) {
  return customOrEmpty(ctx, "Y");
}
QString defaultOptionNo(WindowContext& ctx) {
  return customOrEmpty(ctx, "N");
}
QString defaultOptionLang(WindowContext& ctx) {
  return customOrEmpty(ctx, "default");
}
QString defaultOptionTheme(WindowContext& ctx) {
  return customOrEmpty(ctx, "system");
}
QString defaultOptionWhitelist(WindowContext& ctx) {
  return customOrEmpty(ctx, ",");
}
QString defaultOptionApproveMode(WindowContext& ctx) {
  return customOrEmpty(ctx, "password-click");
}
QString defaultOptionAccessMode(WindowContext& ctx) {
  return customOrEmpty(ctx, "custom");
}

bool isOptionFixed(WindowContext& ctx, const QString& key) {
  return ctx.bind().mainIsOptionFixed(key);
}
bool isUnlockPinDisabled(WindowContext& ctx) {
  return builtinYes(ctx, "disable-unlock-pin");
}
bool isChangeIdDisabled(WindowContext& ctx) {
  return builtinYes(ctx, "disable-change-id");
}
bool isChangePermanentPasswordDisabled(WindowContext& ctx) {
  return builtinYes(ctx, "disable-change-permanent-password");
}
bool whitelistNotEmpty(WindowContext& ctx) {
  return listNotEmpty(ctx, "whitelist");
}
bool idWhitelistNotEmpty(WindowContext& ctx) {
  return listNotEmpty(ctx, "id-whitelist");
}

bool isCustomClient(WindowContext& ctx) {
  WindowCache& cache = cacheOf(ctx);
  // If the call throws, the cache stays unset and the next call asks again.
  if (!cache.customClient) cache.customClient = ctx.bind().isCustomClient();
  return *cache.customClient;
}

QString appName(WindowContext& ctx) {
  WindowCache& cache = cacheOf(ctx);
  if (cache.appName.isEmpty()) cache.appName = ctx.bind().mainGetAppNameSync();
  return cache.appName;
}

bool supportsAdvancedConnectionModes(WindowContext& ctx) {
  // A name that is still empty counts as supported.
  return appName(ctx) != QLatin1String("GlimmersteadTechnician");
}

bool isInputSourceUi(WindowContext& ctx) {
  return ctx.stateGlobal().getInputSource() == QLatin1String("Input source 2");
}

std::int64_t versionCmp(WindowContext& ctx, const QString& a, const QString& b) {
  return ctx.bind().versionToNumber(a) - ctx.bind().versionToNumber(b);
}

void BlockFlag::release() {
  // Outdates the checks under way: one that started as generation 4 finds 5 when it finishes and
  // leaves the flag alone.
  ++m_generation;
  blocked = false;
}

QCoro::Task<bool> canBeBlocked(WindowContext& ctx) {
  const QString byPermissions =
      co_await ctx.bind().mainGetCommon(QStringLiteral("is-remote-modify-enabled-by-control-permissions"));
  // A clear answer from the control permissions overrides the access mode; other texts fall
  // through to the options.
  if (byPermissions == QLatin1String("true")) co_return false;
  if (byPermissions == QLatin1String("false")) co_return true;
  const QString accessMode = co_await ctx.bind().mainGetOption(QStringLiteral("access-mode"));
  const QString modificationKey = QStringLiteral("allow-remote-config-modification");
  const bool modificationAllowed =
      option2bool(modificationKey, co_await ctx.bind().mainGetOption(modificationKey));
  if (accessMode == QLatin1String("view")) co_return true;
  if (accessMode == QLatin1String("full")) co_return false;
  // Reached when the access mode is neither "view" nor "full". An "allow-" key is on only for "Y",
  // so an unset option means the view can be blocked.
  co_return !modificationAllowed;
}

// The shared pointer is held by value, so the flag outlives its view while the check is suspended.
QCoro::Task<void> shouldBeBlocked(WindowContext& ctx, std::shared_ptr<BlockFlag> block,
                                  std::function<QCoro::Task<bool>()> check) {
  const std::uint64_t generation = ++block->m_generation;
  auto current = [&] { return block->m_generation == generation; };
  if (check && !co_await check()) {
    // A newer check or a release may have come during the wait, so even switching off needs the
    // generation test.
    if (current()) block->blocked = false;
    co_return;
  }
  // Taken before the wait, so moves during the wait count too: a move 50 ms before gives 50 and
  // one 80 ms after gives -80, both below 120 and blocking; one 500 ms before gives 500 and does
  // not.
  const std::int64_t now = ctx.clock().now().toMSecsSinceEpoch();
  co_await ctx.bind().mainCheckMouseTime();
  co_await Delay{ctx, kMouseWindow};
  const double mouseTime = co_await ctx.bind().mainGetMouseTime();
  if (current())
    block->blocked = static_cast<double>(now) - mouseTime < static_cast<double>(kMouseWindow.count());
}

}  // namespace app::common
