// Everything one window keeps to itself. Windows share no state: code gets its
// window's context from its owner, never from a global.
#pragma once

#include <QString>
#include <optional>

#include "generated_bridge/velmoran_wire.h"
#include "models/native_model.h"

namespace app {

class WindowContext {
public:
  explicit WindowContext(int windowId, generated_bridge::SymbolLookup lookup = generated_bridge::processSymbolLookup());
  WindowContext(const WindowContext&) = delete;
  WindowContext& operator=(const WindowContext&) = delete;

  int windowId() const { return m_windowId; }
  models::PlatformFFI& platformFFI() { return m_platformFFI; }
  // The window's bridge; throws before platformFFI().init opened it.
  generated_bridge::VelmoranImpl& bind() { return m_platformFFI.ffiBind(); }
  // The system's locale name, read once on first use.
  const QString& localeName();

private:
  int m_windowId;
  models::PlatformFFI m_platformFFI;
  std::optional<QString> m_localeName;
};

}  // namespace app
