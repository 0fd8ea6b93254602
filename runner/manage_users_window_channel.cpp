/*
 * Answers "configure" by replacing the calling window's flags and giving its content a minimum
 * size of 760 by 560; any other method, or a caller without a frame, gets the not-implemented
 * error.
 */
#include "manage_users_window_channel.h"

#include <QMainWindow>

#include "window_host.h"

namespace runner {

QCoro::Task<Reply> ManageUsersWindowChannel::handle(QString method, QVariant, int caller) {
  QMainWindow* frame = host_.frame(caller);
  if (method != QLatin1String("configure") || !frame) {
    co_return tl::unexpected(ChannelError{kNotImplemented, method, {}});
  }
  // Read before the flags change, so that a frame not yet shown stays hidden.
  const bool visible = frame->isVisible();
  frame->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  frame->centralWidget()->setMinimumSize(760, 560);
  // New window flags hide a shown window.
  if (visible) frame->show();
  co_return QVariant();
}

}  // namespace runner
