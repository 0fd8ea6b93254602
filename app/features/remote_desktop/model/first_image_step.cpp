/*
 * Watches the peer info and first-image properties and takes a step each time their joint
 * condition turns from false to true. followFirstImage does the watching; onFirstImageShown
 * dismisses the dialogs, then checks the condition again from the event loop before it unblocks
 * input.
 */
#include "features/remote_desktop/model/first_image_step.h"

#include <QTimer>
#include <memory>

#include "core/call_scope.h"
#include "core/window_context.h"
#include "features/remote_desktop/model/session_menus.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"

namespace app::models {

namespace {

bool imageShown(const FFI& ffi) {
  return !ffi.closed && ffi.ffiModel->peerInfo->isSet && !ffi.ffiModel->waitingForFirstImage();
}

}  // namespace

bool privacyModeJustToggled(WindowContext& ctx) {
  return togglePrivacyModeTime(ctx).msecsTo(ctx.clock().now()) <= 3000;
}

void onFirstImageShown(FFI& ffi, CallScope& scope, FirstImagePage page) {
  if (privacyModeJustToggled(ffi.context())) return;
  ffi.dialogManager().dismissAll();
  // After the frame: a reconnect or a new wait may have begun meanwhile.
  QTimer::singleShot(0, scope.callback([&ffi, page] {
    if (!imageShown(ffi) || (page.recovering && page.recovering())) return;
    if (page.middleBlocked) *page.middleBlocked = false;
  }));
}

std::vector<QPropertyNotifier> followFirstImage(FFI& ffi, CallScope& scope, FirstImagePage page) {
  // Once per time the condition comes true, as the page's view rebuilds then.
  auto shown = std::make_shared<bool>(imageShown(ffi));
  // Both notifiers share this check and its flag, so the property that changes last triggers the
  // step, and a new wait resets the flag for the next one.
  auto check = scope.callback([&ffi, &scope, page, shown] {
    const bool now = imageShown(ffi);
    if (now && !*shown) onFirstImageShown(ffi, scope, page);
    *shown = now;
  });
  std::vector<QPropertyNotifier> out;
  out.emplace_back(ffi.ffiModel->peerInfo->isSet, check);
  out.emplace_back(ffi.ffiModel->waitingForFirstImage(), check);
  // A condition that already holds gives no later change to react to, so the step is taken here.
  if (*shown) onFirstImageShown(ffi, scope, page);
  return out;
}

}  // namespace app::models
