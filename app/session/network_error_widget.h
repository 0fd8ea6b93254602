// The account pages' view when the account server cannot be reached: a tip
// (left out when the server answered with an error of its own), "Retry", which
// refreshes the window's user, and the error text.
#pragma once

class QWidget;

namespace app {
class WindowContext;
}

namespace app::common {

QWidget* netWorkErrorWidget(WindowContext& ctx);

}  // namespace app::common
