#include "core/window_context.h"

#include <QLocale>

#include <window_port/window_port.h>

namespace app {

WindowContext::WindowContext(int windowId, generated_bridge::SymbolLookup lookup, runner::WindowPort* host)
    : m_windowId(windowId),
      m_platformFFI(windowId, std::move(lookup)),
      m_host(host),
      m_stateGlobal(m_platformFFI, host) {}

WindowContext::~WindowContext() {
  // Widgets first (the runner has deleted the frame with them already; a window
  // without a runner keeps its pages here), then every scope, while all of the
  // context is still whole, then the context.
  delete m_pages.data();
  m_scopes.closeAll();
}

QWidget* WindowContext::hostContent() const {
  return m_host ? m_host->content() : nullptr;
}

const QString& WindowContext::localeName() {
  if (!m_localeName) m_localeName = QLocale::system().name();
  return *m_localeName;
}

}  // namespace app
