#include "core/window_context.h"

#include <QLocale>

#include <window_port/window_port.h>

#include "kit/theme.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/refresh_wrapper.h"
#include "session/multi_window_manager.h"

namespace app {

WindowContext::WindowContext(int windowId, generated_bridge::SymbolLookup lookup, runner::WindowPort* host)
    : m_windowId(windowId),
      m_platformFFI(windowId, std::move(lookup)),
      m_host(host),
      m_stateGlobal(m_platformFFI, host) {}

WindowContext::~WindowContext() {
  // The window's pages point at this context: they go first, while it is whole
  // (the runner drops a closed window's context before its frame).
  delete common::RefreshWrapper::current(*this);
}

common::MyTheme& WindowContext::theme() {
  if (!m_theme) m_theme = std::make_unique<common::MyTheme>(*this);
  return *m_theme;
}

common::OverlayDialogManager& WindowContext::dialogManager() {
  if (!m_dialogManager) {
    m_dialogManager =
        std::make_unique<common::OverlayDialogManager>(*this, m_host ? m_host->content() : nullptr);
  }
  return *m_dialogManager;
}

utils::VelmoranMultiWindowManager& WindowContext::winManager() {
  if (!m_winManager) m_winManager = std::make_unique<utils::VelmoranMultiWindowManager>(*this);
  return *m_winManager;
}

const QString& WindowContext::localeName() {
  if (!m_localeName) m_localeName = QLocale::system().name();
  return *m_localeName;
}

}  // namespace app
