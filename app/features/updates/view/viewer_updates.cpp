/*
 * Adapts the update driver to the update check interface the page holds: a small class owns the
 * driver, built with the window's clock, product name and dialogs, and forwards each check to it
 * unchanged.
 */
#include "features/updates/view/viewer_updates.h"

#include "core/window_context.h"
#include "features/updates/model/glimmerstead_updates.h"
#include "features/updates/view/update_dialogs.h"

namespace app::updates {

namespace {

class ViewerUpdates : public session::UpdateCheck {
 public:
  explicit ViewerUpdates(WindowContext& ctx)
      : m_driver(ctx.clock(), QStringLiteral("technician"), updateDialogs(ctx)) {}
  void check(bool background, bool startup) override { m_driver.check(background, startup); }

 private:
  GlimmersteadUpdates m_driver;
};

}  // namespace

std::unique_ptr<session::UpdateCheck> viewerUpdates(WindowContext& ctx) {
  return std::make_unique<ViewerUpdates>(ctx);
}

}  // namespace app::updates
