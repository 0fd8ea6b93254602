/*
 * Builds sessions to simulated computers for the remote view tests and reads back what those
 * computers and the core received. A test chooses the fixture first, then constructs a RemoteView,
 * which nests the input widgets around the image, and calls start() to connect and wait for a
 * picture. After that it drives the input model or the widgets and compares message texts or
 * logged core calls. The sizes here belong together: display, window and the point conversion all
 * assume a scale of 1.6.
 */
#include "features/remote_desktop/tests/remote_view/remote_support.h"

#include <standin_core/test_control.h>
#include <QApplication>
#include <QVBoxLayout>

#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/model/input_model.h"
#include "features/remote_desktop/model/relative_mouse_model.h"
#include "features/remote_desktop/model/session_picture.h"
#include "features/remote_desktop/tests/input/input_support.h"
#include "features/remote_desktop/view/gesture_region.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "features/remote_desktop/view/remote_input.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "support/qt_app.h"
#include "testing/bridge_support.h"

namespace remote_test {

namespace {

// One display of 400 x 300 at the origin. Changing its size changes the scale that start() waits
// for and the points that at() returns.
json computer(const char* id, const char* platform, const char* version, const std::string& files) {
  return {{"id", id},
          {"platform", platform},
          {"version", version},
          {"displays", json::array({{{"x", 0}, {"y", 0}, {"width", 400}, {"height", 300}}})},
          {"fps", 10},
          {"files", files}};
}

}  // namespace

void useRemoteFixture(QTemporaryDir& dir) {
  ASSERT_TRUE(dir.isValid());
  const std::string files = dir.path().toStdString();
  // The two Macs differ only in id and version, so a test that treats them differently is testing
  // the version.
  const json fixture = {
      {"computers",
       {computer(kMac, "Mac OS", "1.4.6", files), computer(kLinux, "Linux", "1.4.6", files),
        computer(kOldMac, "Mac OS", "1.4.4", files), computer(kAndroid, "Android", "1.4.6", files)}}};
  ASSERT_TRUE(app::testing::useCoreFixture(dir.path().toStdString(), fixture,
                                           {{"main_get_input_source", {{"value", "Input source 2"}}}}));
}

void answer(const char* op, const json& value) {
  const json config = {{"answers", {{op, value}}}};
  ASSERT_TRUE(standin_configure(config.dump().c_str()));
}

std::vector<std::string> sent(const std::string& peer, const std::string& kind) {
  std::vector<std::string> out;
  for (const auto& m : input_test::inputLog(peer, kind)) out.push_back(m["msg"].dump());
  return out;
}

// Reads the whole log anew on each call, so it can be polled and its counts grow over a test. The
// text belongs to the core and must be given back with its own function, after parsing has made a
// copy.
std::vector<json> calls(const std::string& op) {
  char* text = standin_call_log();
  const json log = json::parse(text);
  standin_free_text(text);
  std::vector<json> out;
  for (const auto& c : log)
    if (c.value("op", "") == op) out.push_back(c);
  return out;
}

// The picture is 400 * 1.6 = 640 wide in a view of 800, which leaves (800 - 640) / 2 = 80 on each
// side; its height of 480 fills the view. So (10, 10) becomes (96, 16), with fractions cut off.
QPoint at(double x, double y) {
  return QPoint(static_cast<int>(80 + x * 1.6), static_cast<int>(y * 1.6));
}

RemoteView::RemoteView(session_test::SessionWindow& window, const QString& peerId, bool isCamera)
    : session(window, peerId) {
  using namespace app::models;
  picture = &installSessionPicture(*session.ffi);
  // From here on the picture is reached through this class's own member; session.picture is null
  // and must not be used. The same goes for the input below.
  session.picture = nullptr;
  input = &installSessionInput(*session.ffi);
  session.input = nullptr;

  top = std::make_unique<QWidget>();
  top->resize(800, 480);
  auto* layout = new QVBoxLayout(top.get());
  // Default margins would make the view smaller than 800 x 480 and upset the scale and the 80
  // pixel offset.
  layout->setContentsMargins(0, 0, 0, 0);
  FfiModel* model = session.ffi->ffiModel.get();
  app::desktop::widgets::RemoteImagePeer peer;
  // Asks the model each time, since the peer's details arrive only after the widgets are built.
  peer.platform = [model] { return model->peerInfo->platform; };
  peer.currentDisplay = [model] { return model->peerInfo->currentDisplay; };
  view = new app::desktop::widgets::RemoteImageView(picture->image(), picture->canvas(), picture->cursor(),
                                                    peer);
  // Built from the inside out, each widget taking the previous one as its child, so adding the
  // outermost to the layout is enough for top to own them all.
  region = new app::common::RawPointerMouseRegion(*input, view);
  gestures = new app::desktop::widgets::RawTouchGestureDetectorRegion(*session.ffi, region, isCamera);
  InputModel* in = input;
  scope = new app::common::RawKeyFocusScope(window.ctx, *input, gestures,
                                            [in](bool focused) { in->enterOrLeave(focused); });
  layout->addWidget(scope);
}

RemoteView::~RemoteView() {
  // The widgets hold references to the input model and the session, so they go before the session
  // closes. A session the test has already closed is not closed again.
  top.reset();
  if (session.ffi && !session.ffi->closed) runner_test::finished(session.ffi->close());
  runner_test::drain();
}

void RemoteView::start() {
  top->show();
  QApplication::setActiveWindow(top.get());
  session.ffi->start(session.peerId, {});
  session.ffi->ffiModel->updateEventListener(session.ffi->sessionId, session.peerId);
  // Waits for the peer's details, the end of the wait for an image and a frame actually shown; a
  // failure prints the session's log.
  ASSERT_TRUE(runner_test::spinUntil([&] {
    return session.ffi->ffiModel->peerInfo->isSet && !session.ffi->ffiModel->waitingForFirstImage() &&
           picture->image().framesShown() > 0;
  })) << session.log->join("\n").toStdString();
  // The display fitted into the view, as the points of the tests expect.
  EXPECT_TRUE(runner_test::spinUntil([&] { return picture->canvas().scale == 1.6; }))
      << picture->canvas().scale;
  // Relative mouse mode is refused as "not ready" while it has no image size.
  input->updateImageWidgetSize(view->size());
}

app::models::RelativeMouseModel& RemoteView::relative() {
  // Casting to a reference throws if the installed model is of another type, so no caller gets a
  // null.
  return dynamic_cast<app::models::RelativeMouseModel&>(input->relativeMouse());
}

}  // namespace remote_test
