/*
 * Shares one connection per peer among callers and closes it when the last one lets go.
 * getConnection starts or reuses a connection and adds a reference; releaseConnection takes one
 * away and must be given the same pointer that getConnection returned. Counts are keyed by the
 * connection object, not by peer, so a replacement and the closed connection before it are counted
 * apart.
 */
#include "features/terminal/model/terminal_connection_manager.h"

#include <algorithm>

#include "core/dependency_container.h"
#include "core/window_context.h"
#include "features/terminal/log.h"
#include "session/model.h"

namespace app::models {

namespace {

void managerLog(const QString& text) {
  qCInfo(lcTerminal).noquote() << QStringLiteral("[TerminalConnectionManager] ") + text;
}

QString tagOf(const QString& peerId) {
  return QStringLiteral("terminal_") + peerId;
}

}  // namespace

// The manager is created on first use and kept in the window's container, so later calls with that
// context find the same one.
TerminalConnectionManager& TerminalConnectionManager::of(WindowContext& ctx) {
  if (auto* found = ctx.container().find<TerminalConnectionManager>()) return *found;
  return ctx.container().put(std::make_shared<TerminalConnectionManager>(ctx));
}

std::shared_ptr<FFI> TerminalConnectionManager::getConnection(const QString& peerId,
                                                              const TerminalConnectionOptions& options) {
  auto it = std::find_if(m_connections.begin(), m_connections.end(),
                         [&](const Entry& e) { return e.peerId == peerId; });
  // A closed connection is replaced within its entry. Its own count stays in m_counts, because
  // earlier callers still hold it and will release it.
  if (it == m_connections.end() || it->ffi->closed) {
    managerLog(QStringLiteral("Creating new terminal connection for peer ") + peerId);
    auto ffi = std::make_shared<FFI>(m_ctx);
    StartOptions start;
    start.forceRelay = options.forceRelay;
    start.isSharedPassword = options.isSharedPassword;
    start.password = options.password;
    start.connToken = options.connToken;
    start.isTerminal = true;
    ffi->start(peerId, start);
    if (it == m_connections.end())
      m_connections.push_back({peerId, ffi});
    else
      it->ffi = ffi;
    m_counts[ffi.get()] = 1;
    m_ctx.container().put(std::make_shared<TerminalSession>(TerminalSession{ffi}), tagOf(peerId));
    managerLog(QStringLiteral("Total connections: %1").arg(m_connections.size()));
    return ffi;
  }
  // The options play no part on reuse: the connection keeps the password, token and relay choice
  // it was started with.
  const int count = ++m_counts[it->ffi.get()];
  managerLog(
      QStringLiteral("Reusing existing connection for peer %1. Reference count: %2").arg(peerId).arg(count));
  return it->ffi;
}

// May return a connection that is already closed; hasConnection() is the one that checks for that.
std::shared_ptr<FFI> TerminalConnectionManager::getExistingConnection(const QString& peerId) const {
  for (const Entry& e : m_connections)
    if (e.peerId == peerId) return e.ffi;
  return nullptr;
}

bool TerminalConnectionManager::hasConnection(const QString& peerId) const {
  auto ffi = getExistingConnection(peerId);
  return ffi && !ffi->closed;
}

// Counts references to the peer's current connection only, not those still held on one it
// replaced.
int TerminalConnectionManager::getTerminalCount(const QString& peerId) const {
  auto ffi = getExistingConnection(peerId);
  if (!ffi) return 0;
  auto it = m_counts.find(ffi.get());
  return it == m_counts.end() ? 0 : it->second;
}

void TerminalConnectionManager::releaseConnection(const QString& peerId, const std::shared_ptr<FFI>& held) {
  auto count = m_counts.find(held.get());
  const int n = count == m_counts.end() ? 0 : count->second;
  managerLog(QStringLiteral("Releasing connection for peer %1. Reference count: %2").arg(peerId).arg(n));
  // Other holders remain, so only the number drops and the connection stays open.
  if (n > 1) {
    count->second = n - 1;
    return;
  }
  if (count != m_counts.end()) m_counts.erase(count);
  // Matching on the pointer as well as the peer protects a replacement. If an old connection with
  // two holders was replaced, its releases go from 2 to 1 to erased, then find no entry here, and
  // the new connection stays registered.
  auto it = std::find_if(m_connections.begin(), m_connections.end(),
                         [&](const Entry& e) { return e.peerId == peerId && e.ffi == held; });
  if (it == m_connections.end()) {
    // A replaced container: its last page went; it was closed before.
    if (held && !held->closed) closeContainer(peerId, held);
    return;
  }
  managerLog(QStringLiteral("Closing connection for peer %1 (last reference)").arg(peerId));
  // Takes its own reference before the erase, which destroys the entry and invalidates the
  // iterator.
  std::shared_ptr<FFI> ffi = it->ffi;
  m_connections.erase(it);
  m_ctx.container().remove<TerminalSession>(tagOf(peerId));
  closeContainer(peerId, std::move(ffi));
}

// Starts the close in the manager's scope without waiting for it, so the entry, count and session
// are already gone while the close may still be running.
void TerminalConnectionManager::closeContainer(const QString& peerId, std::shared_ptr<FFI> ffi) {
  (void)peerId;
  m_scope.start([ffi]() -> QCoro::Task<void> { co_await ffi->close(); }, "[TerminalConnectionManager]",
                "close");
}

}  // namespace app::models
