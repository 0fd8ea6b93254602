#include "session/session_hooks.h"

#include <QClipboard>
#include <QGuiApplication>

namespace app::models {

void SessionUi::setClipboardText(const QString& text) {
  // A program without a GUI (a headless tool) has no clipboard to fill.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    app->clipboard()->setText(text);
}

}  // namespace app::models
