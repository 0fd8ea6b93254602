// The step a session page takes once peer info is set and the first image has
// come: the session's dialogs go unless privacy mode was toggled within 3 s,
// and the page's middle layer stops blocking after the frame.
#include <gtest/gtest.h>

#include "core/call_scope.h"
#include "features/remote_desktop/model/first_image_step.h"
#include "features/remote_desktop/model/session_menus.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "session/tests/session/session_support.h"
#include "support/qt_app.h"

namespace session_test {
namespace {

using namespace app::models;
using namespace std::chrono_literals;

struct Page {
  QProperty<bool> middleBlocked{true};
  bool recovering = false;
  CallScope scope;
  std::vector<QPropertyNotifier> notifiers;
  FirstImagePage hooks() {
    return {&middleBlocked, [this] { return recovering; }};
  }
};

void arrive(FFI& ffi) {
  ffi.ffiModel->peerInfo->isSet = true;
  ffi.ffiModel->setWaitingForFirstImage(false);
}

TEST(FirstImage, DialogsStayWhilePrivacyModeWasJustToggled) {
  const struct {
    std::chrono::milliseconds toggledBefore;
    bool dismissed;
  } cases[] = {{2900ms, false}, {3100ms, true}};
  for (const auto& c : cases) {
    SessionWindow w;
    Session s(w, "123456789");
    togglePrivacyModeTime(w.ctx) = w.clock->now().addMSecs(-c.toggledBefore.count());
    Page page;
    page.notifiers = followFirstImage(*s.ffi, page.scope, page.hooks());
    EXPECT_FALSE(s.has("dismissAll")) << "before the image";
    arrive(*s.ffi);
    EXPECT_EQ(s.log->count("dismissAll"), c.dismissed ? 1 : 0) << c.toggledBefore.count();
    runner_test::drain();
    EXPECT_EQ(page.middleBlocked.value(), !c.dismissed) << c.toggledBefore.count();
  }
}

TEST(FirstImage, EveryReconnectTakesTheStepAgainUnlessTheFrameFindsItWaiting) {
  SessionWindow w;
  Session s(w, "123456789");
  Page page;
  page.notifiers = followFirstImage(*s.ffi, page.scope, page.hooks());
  arrive(*s.ffi);
  runner_test::drain();
  EXPECT_FALSE(page.middleBlocked.value());

  // A reconnect: the step again, but the next wait begins before the frame.
  page.middleBlocked = true;
  s.ffi->ffiModel->setWaitingForFirstImage(true);
  s.ffi->ffiModel->setWaitingForFirstImage(false);
  s.ffi->ffiModel->setWaitingForFirstImage(true);
  runner_test::drain();
  EXPECT_EQ(s.log->count("dismissAll"), 2);
  EXPECT_TRUE(page.middleBlocked.value()) << "waiting again when the frame came";

  // Recovering: the dialogs go, input stays blocked.
  page.recovering = true;
  s.ffi->ffiModel->setWaitingForFirstImage(false);
  runner_test::drain();
  EXPECT_EQ(s.log->count("dismissAll"), 3);
  EXPECT_TRUE(page.middleBlocked.value());

  // A page gone before the frame unblocks nothing.
  page.recovering = false;
  s.ffi->ffiModel->setWaitingForFirstImage(true);
  s.ffi->ffiModel->setWaitingForFirstImage(false);
  page.scope.cancel();
  runner_test::drain();
  EXPECT_TRUE(page.middleBlocked.value());
}

}  // namespace
}  // namespace session_test
