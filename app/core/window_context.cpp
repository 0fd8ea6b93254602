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
  // The window's pages point at this context: they go first, while it is whole
  // (the runner drops a closed window's context before its frame).
  delete m_pages.data();
}

QWidget* WindowContext::hostContent() const {
  return m_host ? m_host->content() : nullptr;
}

const QString& WindowContext::localeName() {
  if (!m_localeName) m_localeName = QLocale::system().name();
  return *m_localeName;
}

}  // namespace app
