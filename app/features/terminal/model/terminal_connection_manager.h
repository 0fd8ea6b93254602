// The window's registry of terminal connections: the terminals of one peer
// share one session container, counted by the pages that use it; the last to
// let go closes it. One per terminal window, in the window's container.
//
// Counts belong to a container, not to the peer id: a page that still holds a
// container that was replaced lets go of that one, never of its successor.
#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/call_scope.h"

namespace app {
class WindowContext;
}

namespace app::models {

class FFI;

// What the window's container holds under "terminal_" + peer id while the
// peer's container is registered: the tab menu finds the session through it.
struct TerminalSession {
  std::weak_ptr<FFI> ffi;
};

struct TerminalConnectionOptions {
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<QString> connToken;
};

class TerminalConnectionManager {
 public:
  explicit TerminalConnectionManager(WindowContext& ctx) : m_ctx(ctx), m_scope(ctx) {}
  // The window's own, made on first use.
  static TerminalConnectionManager& of(WindowContext& ctx);

  std::shared_ptr<FFI> getConnection(const QString& peerId, const TerminalConnectionOptions& options = {});
  std::shared_ptr<FFI> getExistingConnection(const QString& peerId) const;
  bool hasConnection(const QString& peerId) const;
  int getTerminalCount(const QString& peerId) const;
  // Lets go of the container the page holds.
  void releaseConnection(const QString& peerId, const std::shared_ptr<FFI>& held);
  int connectionCount() const { return int(m_connections.size()); }

 private:
  struct Entry {
    QString peerId;
    std::shared_ptr<FFI> ffi;
  };
  void closeContainer(const QString& peerId, std::shared_ptr<FFI> ffi);

  WindowContext& m_ctx;
  // In insertion order.
  std::vector<Entry> m_connections;
  // Users of every container a page still holds, the registered ones and replaced ones.
  std::map<const FFI*, int> m_counts;
  CallScope m_scope;
};

}  // namespace app::models
