// Keeps the computer awake while a session page wants it: each page enables
// with a key of its own and disables it when it goes; the computer may sleep
// again once no key is left.
#pragma once

#include <QString>
#include <memory>
#include <set>

namespace app {
class WindowContext;
}

namespace app::common {

// The system's keep-awake switch.
class KeepAwake {
 public:
  virtual ~KeepAwake() = default;
  virtual void acquire() = 0;
  virtual void release() = 0;
};

class WakelockManager {
 public:
  // Without a switch of its own it uses the platform's.
  explicit WakelockManager(WindowContext& ctx, std::unique_ptr<KeepAwake> keepAwake = {});
  ~WakelockManager();

  // Only while the local option "keep-awake-during-outgoing-sessions" is on.
  void enable(const QString& key);
  void disable(const QString& key);
  bool wakelockOn() const { return m_wakelockOn; }

  // The window's manager, made on first use.
  static WakelockManager& of(WindowContext& ctx);

 private:
  WindowContext& m_ctx;
  std::unique_ptr<KeepAwake> m_keepAwake;
  std::set<QString> m_enabledKeys;
  bool m_wakelockOn = false;
};

}  // namespace app::common
