// Everything one window keeps to itself. Windows share no state: code gets its
// window's context from its owner, never from a global.
#pragma once

#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "core/boot_globals.h"
#include "core/bridge/velmoran_wire.h"
#include "core/call_scope.h"
#include "core/clock.h"
#include "core/dependency_container.h"
#include "core/native_model.h"
#include "core/state_model.h"

class QWidget;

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
class FFI;
class GlimmersteadApi;
}  // namespace models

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
  // The root of the window's pages, which go before the rest of the context.
  void setPages(QObject* root) { m_pages = root; }

  // The parts below belong to higher layers, which this one does not include:
  // each is made where it is first asked for, by code that knows its type.

  // The window's global session container; none before initEnv made it.
  template <class Ffi = models::FFI>
  Ffi* globalFFI() const {
    return m_container.find<Ffi>();
  }
  // The window's light or dark look, made on first use.
  template <class Theme = common::MyTheme>
  Theme& theme() {
    return part<Theme>(m_theme, [this] { return std::make_shared<Theme>(*this); });
  }
  // The dialogs of the whole window, over its content; made on first use.
  template <class Manager = common::OverlayDialogManager>
  Manager& dialogManager() {
    return part<Manager>(m_dialogManager, [this] { return std::make_shared<Manager>(*this, hostContent()); });
  }
  // The window's multi-window manager; made on first use, when it starts
  // answering other windows' calls.
  template <class Manager = utils::VelmoranMultiWindowManager>
  Manager& winManager() {
    return part<Manager>(m_winManager, [this] { return std::make_shared<Manager>(*this); });
  }
  // The time the window's models go by; tests put a clock of their own in.
  models::Clock& clock() { return *m_clock; }
  void setClock(std::shared_ptr<models::Clock> clock) { m_clock = std::move(clock); }
  // The account client of the technician page while the page lives, else
  // none; the page sets and clears it, the window's handlers read it.
  // Every scope made with this context; all are closed when the window goes,
  // after its widgets and before the rest of the context.
  models::ScopeGroup& scopes() { return m_scopes; }
  // Work owned by the window as a whole (started by free functions).
  models::CallScope& scope() { return m_scope; }
  std::shared_ptr<models::GlimmersteadApi> glimmersteadCurrentApi() const { return m_currentApi.lock(); }
  void setGlimmersteadCurrentApi(std::weak_ptr<models::GlimmersteadApi> api) {
    m_currentApi = std::move(api);
  }

 private:
  template <class T, class Make>
  T& part(std::shared_ptr<void>& slot, Make make) {
    if (!slot) slot = make();
    return *static_cast<T*>(slot.get());
  }
  // The port's content, none without a port.
  QWidget* hostContent() const;

  int m_windowId;
  models::PlatformFFI m_platformFFI;
  std::optional<QString> m_localeName;
  runner::WindowPort* m_host;
  models::StateGlobal m_stateGlobal;
  BootGlobals m_boot;
  // Before the container: the models in it use the clock until they go.
  std::shared_ptr<models::Clock> m_clock = std::make_shared<models::SystemClock>();
  models::DependencyContainer m_container;
  // Gone in the reverse order: the multi-window manager, the dialogs, the theme.
  std::shared_ptr<void> m_theme;
  std::shared_ptr<void> m_dialogManager;
  std::shared_ptr<void> m_winManager;
  std::weak_ptr<models::GlimmersteadApi> m_currentApi;
  QPointer<QObject> m_pages;
  models::ScopeGroup m_scopes;
  models::CallScope m_scope{*this};
};

}  // namespace app
