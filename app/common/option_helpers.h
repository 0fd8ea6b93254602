// Reading and writing the core's option stores as booleans, the values that stand
// for an option's default, fixed options and built-in switches, the application's
// name and custom-client flag, translation of user texts, version comparison, and
// the check that blocks a view while a controlling peer moves the local mouse.
// One per window (the two cached answers are the window's); every call goes to the
// window's core and its errors reach the caller.
#pragma once

#include <qcoro/qcorotask.h>

#include <QProperty>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace app {
class WindowContext;
}

namespace app::common {

// Keys beginning with "allow-", and "stop-service", "direct-server" and
// "force-always-relay", are on only when "Y"; every other key is on unless "N".
bool option2bool(const QString& key, const QString& value);

class OptionHelpers {
 public:
  explicit OptionHelpers(WindowContext& window) : window_(window) {}
  OptionHelpers(const OptionHelpers&) = delete;
  OptionHelpers& operator=(const OptionHelpers&) = delete;

  // The stored text of a boolean: a standard build stores the empty text for a
  // key's default side, a custom client "Y" or "N"; "enable-udp-punch",
  // "enable-ipv6-punch" and "enable-webrtc" are always "Y" or "N".
  QString bool2option(const QString& key, bool on);

  QCoro::Task<bool> mainGetBoolOption(QString key);
  bool mainGetBoolOptionSync(const QString& key);
  // Completes when the core has stored it.
  QCoro::Task<void> mainSetBoolOption(QString key, bool on);
  bool mainGetLocalBoolOptionSync(const QString& key);
  QCoro::Task<void> mainSetLocalBoolOption(QString key, bool on);
  bool mainGetPeerBoolOptionSync(const QString& peerId, const QString& key);

  // Controls of a fixed option are shown disabled.
  bool isOptionFixed(const QString& key);
  bool isUnlockPinDisabled();
  bool isChangeIdDisabled();
  bool isChangePermanentPasswordDisabled();
  // A white list of "" or "," is empty.
  bool whitelistNotEmpty();
  bool idWhitelistNotEmpty();

  // Asked of the core once per window.
  bool isCustomClient();
  // The first non-empty name the core gives; asked again while it gives none.
  QString appName();
  // Camera view, terminal and TCP tunnelling are offered except in the technician app.
  bool supportsAdvancedConnectionModes();
  bool isInputSourceUi();

  // Every user-visible text goes through here. "Failed to ...: detail" is translated
  // piece by piece.
  QString translate(const QString& text);
  // Negative when a is older than b, zero when equal, positive when newer.
  int64_t versionCmp(const QString& a, const QString& b);

  QString defaultOptionYes();
  QString defaultOptionNo();
  QString defaultOptionLang();
  QString defaultOptionTheme();
  QString defaultOptionWhitelist();
  QString defaultOptionApproveMode();
  QString defaultOptionAccessMode();

  // Whether a view may be blocked while this computer is being controlled.
  QCoro::Task<bool> canBeBlocked();
  // Sets `block` to whether a controlling peer moved the mouse within the last 120 ms.
  // A check answering false unblocks at once. Only the newest check of a flag sets it,
  // and leave() cancels the checks still running.
  QCoro::Task<void> shouldBeBlocked(QProperty<bool>& block, std::function<QCoro::Task<bool>()> check = {});
  // The pointer left the view: unblocked now, and no running check blocks it later.
  void leave(QProperty<bool>& block);

 private:
  bool builtinIsY(const QString& key);
  bool listNotEmpty(const QString& key);

  WindowContext& window_;
  std::optional<bool> customClient_;
  QString appName_;
  std::map<const QProperty<bool>*, uint64_t> blockChecks_;
};

// The window's helpers, made on first use.
OptionHelpers& optionHelpers(WindowContext& window);

}  // namespace app::common
