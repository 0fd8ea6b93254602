// Toasts and the spinner dialog: notices over a window, for code that holds
// no widget.
#pragma once

#include <QString>

namespace app {
class WindowContext;
}

namespace app::common {

// A short notice over the window for 3 seconds; `text` is shown as given.
// `alignY` runs from -1 (top) to 1 (bottom).
void showToast(WindowContext& ctx, const QString& text, double alignY = 0.8);
// The window's spinner dialog with `text`; answers its tag for dismissDialog.
QString showLoadingDialog(WindowContext& ctx, const QString& text);
void dismissDialog(WindowContext& ctx, const QString& tag);

}  // namespace app::common
