// Options of the core's stores read and written as switches, the values that
// stand for a default, fixed and built-in settings, the application's name and
// kind, version order, and whether a view is blocked while this computer is
// being controlled. Every function works on the given window's core binding;
// bridge errors reach the caller.
#pragma once

#include <QCoroTask>
#include <QProperty>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace app {
class WindowContext;
}

namespace app::common {

// ---- switches ----------------------------------------------------------------

// "allow-" keys and "stop-service", "direct-server", "force-always-relay" are on
// only when "Y"; every other key is on unless "N", so the empty text is on.
bool option2bool(const QString& key, const QString& value);
// What to store for a switch: the empty text for the default side outside custom
// clients, except for the punch and WebRTC keys, which always store "Y" or "N".
QString bool2option(WindowContext& ctx, const QString& key, bool on);

QCoro::Task<bool> mainGetBoolOption(WindowContext& ctx, QString key);
bool mainGetBoolOptionSync(WindowContext& ctx, const QString& key);
// Completes once the core has stored the value.
QCoro::Task<void> mainSetBoolOption(WindowContext& ctx, QString key, bool on);
bool mainGetLocalBoolOptionSync(WindowContext& ctx, const QString& key);
QCoro::Task<void> mainSetLocalBoolOption(WindowContext& ctx, QString key, bool on);
bool mainGetPeerBoolOptionSync(WindowContext& ctx, const QString& peerId, const QString& key);

// ---- default values ----------------------------------------------------------
// Written out in a custom client, the empty text otherwise.

QString defaultOptionYes(WindowContext& ctx);
QString defaultOptionNo(WindowContext& ctx);
QString defaultOptionLang(WindowContext& ctx);
QString defaultOptionTheme(WindowContext& ctx);
QString defaultOptionWhitelist(WindowContext& ctx);
QString defaultOptionApproveMode(WindowContext& ctx);
QString defaultOptionAccessMode(WindowContext& ctx);

// ---- fixed and built-in settings ---------------------------------------------

// The core dictates the key's value: its control is shown disabled.
bool isOptionFixed(WindowContext& ctx, const QString& key);
bool isUnlockPinDisabled(WindowContext& ctx);
bool isChangeIdDisabled(WindowContext& ctx);
bool isChangePermanentPasswordDisabled(WindowContext& ctx);
// A white list of "," counts as empty.
bool whitelistNotEmpty(WindowContext& ctx);
bool idWhitelistNotEmpty(WindowContext& ctx);

// ---- the application ---------------------------------------------------------

// Asked of the core once per window.
bool isCustomClient(WindowContext& ctx);
// Asked of the core until it names the application, then kept for the window.
QString appName(WindowContext& ctx);
// Camera view, terminal and TCP tunnels are offered everywhere but in the
// technician app.
bool supportsAdvancedConnectionModes(WindowContext& ctx);
// The window's keys go through the UI's own key handling.
bool isInputSourceUi(WindowContext& ctx);
// Negative when `a` is older than `b`, zero when equal, positive when newer.
std::int64_t versionCmp(WindowContext& ctx, const QString& a, const QString& b);

// ---- blocking while controlled -----------------------------------------------

// A protected view's block flag. A check started before the pointer left must
// not block the view after it: `release` sets the flag off and voids every check
// still under way, and a newer check voids the older ones.
class BlockFlag {
 public:
  QProperty<bool> blocked{false};
  void release();

 private:
  friend QCoro::Task<void> shouldBeBlocked(WindowContext&, std::shared_ptr<BlockFlag>,
                                           std::function<QCoro::Task<bool>()>);
  std::uint64_t m_generation = 0;
};

// Whether this computer's settings may be locked while a peer controls it.
QCoro::Task<bool> canBeBlocked(WindowContext& ctx);
// Sets the flag on when a controlling peer moved the mouse within the last
// 120 ms. With a `check` that answers false the flag is set off at once.
QCoro::Task<void> shouldBeBlocked(WindowContext& ctx, std::shared_ptr<BlockFlag> block,
                                  std::function<QCoro::Task<bool>()> check = {});

}  // namespace app::common
