// Everything one window keeps to itself. Windows share no state: code gets its
// window's context from its owner, never from a global.
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "core/bridge/velmoran_wire.h"
#include "core/clock.h"
#include "core/dependency_container.h"
#include "core/native_model.h"
#include "core/state_model.h"
#include "session/model.h"
#include "shell/main.h"

namespace runner {
class WindowPort;
}

namespace app {

namespace common {
class MyTheme;
class OverlayDialogManager;
}  // namespace common

namespace utils {
class VelmoranMultiWindowManager;
}

namespace models {
class GlimmersteadApi;
}

class WindowContext {
 public:
  // `host` is the window's port to the runner; none where no runner hosts it.
  explicit WindowContext(int windowId,
                         generated_bridge::SymbolLookup lookup = generated_bridge::processSymbolLookup(),
                         runner::WindowPort* host = nullptr);
  ~WindowContext();
  WindowContext(const WindowContext&) = delete;
  WindowContext& operator=(const WindowContext&) = delete;

  int windowId() const { return m_windowId; }
  models::PlatformFFI& platformFFI() { return m_platformFFI; }
  // The window's bridge; throws before platformFFI().init opened it.
  generated_bridge::VelmoranImpl& bind() { return m_platformFFI.ffiBind(); }
  // The system's locale name, read once on first use.
  const QString& localeName();

  runner::WindowPort* host() const { return m_host; }
  models::StateGlobal& stateGlobal() { return m_stateGlobal; }
  // The globals the entry point sets once.
  BootGlobals& boot() { return m_boot; }
  // What the window's pages share, by type and tag.
  models::DependencyContainer& container() { return m_container; }
  // The window's global session container; none before initEnv made it.
  models::FFI* globalFFI() const { return m_container.find<models::FFI>(); }
  // The window's light or dark look, made on first use.
  common::MyTheme& theme();
  // The dialogs of the whole window, over its content; made on first use.
  common::OverlayDialogManager& dialogManager();
  // The window's multi-window manager; made on first use, when it starts
  // answering other windows' calls.
  utils::VelmoranMultiWindowManager& winManager();
  // The time the window's models go by; tests put a clock of their own in.
  models::Clock& clock() { return *m_clock; }
  void setClock(std::shared_ptr<models::Clock> clock) { m_clock = std::move(clock); }
  // The account client of the technician page while the page lives, else
  // none; the page sets and clears it, the window's handlers read it.
  std::shared_ptr<models::GlimmersteadApi> glimmersteadCurrentApi() const { return m_currentApi.lock(); }
  void setGlimmersteadCurrentApi(std::weak_ptr<models::GlimmersteadApi> api) {
    m_currentApi = std::move(api);
  }

 private:
  int m_windowId;
  models::PlatformFFI m_platformFFI;
  std::optional<QString> m_localeName;
  runner::WindowPort* m_host;
  models::StateGlobal m_stateGlobal;
  BootGlobals m_boot;
  // Before the container: the models in it use the clock until they go.
  std::shared_ptr<models::Clock> m_clock = std::make_shared<models::SystemClock>();
  models::DependencyContainer m_container;
  std::unique_ptr<common::MyTheme> m_theme;
  std::unique_ptr<common::OverlayDialogManager> m_dialogManager;
  std::unique_ptr<utils::VelmoranMultiWindowManager> m_winManager;
  std::weak_ptr<models::GlimmersteadApi> m_currentApi;
};

}  // namespace app
