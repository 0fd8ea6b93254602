// The picture models joined to a session container: frames, the cursor and the
// view transform follow a simulated computer's session.
#include <gtest/gtest.h>

#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/model/session_picture.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "session/tests/session/session_support.h"

namespace session_test {
namespace {

using namespace app::models;

class SessionPictureTest : public ::testing::Test {
 protected:
  void SetUp() override { standin_reset(); }
  void TearDown() override { standin_reset(); }
  SessionWindow window;
};

TEST_F(SessionPictureTest, FramesCursorAndViewFollowTheSession) {
  Session s(window, "123456789");
  SessionPicture& picture = installSessionPicture(*s.ffi);
  s.picture = nullptr;  // replaced
  picture.canvas().setAreaSize({960, 540});
  int firstImages = 0;
  picture.image().callbacksOnFirstImage.push_back([&](const QString& peer) {
    EXPECT_EQ(peer, "123456789");
    ++firstImages;
  });
  s.start({.password = QStringLiteral("glimmer")}, false);
  ASSERT_TRUE(runner_test::spinUntil([&] { return picture.image().framesShown() >= 3; }))
      << s.log->join("\n").toStdString();
  EXPECT_EQ(picture.image().image().size(), QSize(1920, 1080)) << "the first display";
  EXPECT_EQ(firstImages, 1);

  // The peer's cursor: its shape is current and it sits at the display's centre.
  ASSERT_TRUE(runner_test::spinUntil([&] { return picture.cursor().x == 960; }));
  EXPECT_EQ(picture.cursor().id(), "1");
  EXPECT_FALSE(picture.cursor().image().isNull());
  EXPECT_EQ(picture.cursor().offset(), QPointF(960, 540));

  // The view transform of the session's view style maps the view's centre to the cursor.
  EXPECT_EQ(picture.canvas().getDisplayWidth(), 1920);
  const QPointF centre = picture.cursor().localOf({960, 540});
  const auto back = picture.cursor().getRemotePosInRect(centre);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, QPointF(960, 540));

  QCoro::waitFor(s.ffi->close());
  EXPECT_EQ(picture.cursor().x, -10000) << "the cursor forgets the session";
}

}  // namespace
}  // namespace session_test
