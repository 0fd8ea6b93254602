// Render textures per display: made for the displays shown, withdrawn from the core
// before they go, switched between their two kinds, and written by the core itself.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <cstdlib>
#include <filesystem>

#include "core/bridge/velmoran_impl.h"
#include "core/native_model.h"
#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "features/remote_desktop/model/desktop_render_texture.h"
#include "features/remote_desktop/model/image_model.h"
#include "features/remote_desktop/tests/picture/picture_support.h"
#include "features/remote_desktop/view/remote_image_view.h"
#include "testing/bridge_support.h"

namespace app::models {
namespace {

using app::testing::ready;
using app::testing::waitUntil;

// Stands in for the core: registered logs each call as a display and a pointer, where 0 means the
// display's texture is withdrawn. It must outlive the model, since the callbacks refer to its
// fields.
struct FakeCore {
  int shown = 3;
  std::optional<int> current = 0;
  int key = 0;
  std::vector<std::pair<int, std::uintptr_t>> registered;
  TextureSession session() {
    TextureSession s;
    s.shownDisplayCount = [this] { return shown; };
    s.peerDisplayCount = [] { return 3; };
    s.currentDisplay = [this] { return current; };
    // Counts up before returning, so the first key is 1 and no key repeats.
    s.nextTextureKey = [this] { return ++key; };
    s.registerPixelbufferTexture = [this](int d, std::uintptr_t p) { registered.emplace_back(d, p); };
    // A grace of one millisecond keeps the wait for closing short.
    s.withdrawGrace = std::chrono::milliseconds(1);
    return s;
  }
};

class Textures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app::testing::ensureGuiApp(); }
};

TEST_F(Textures, MadeForTheDisplaysShownAndWithdrawnBeforeTheyGo) {
  FakeCore core;
  RgbaTextureRenderer renderer;
  TextureModel model(core.session(), renderer);
  // With -1 every display of the peer gets a texture, registered in display order.
  model.updateCurrentDisplay(-1);
  ASSERT_EQ(core.registered.size(), 3u);
  for (int d = 0; d < 3; ++d) {
    EXPECT_EQ(core.registered[static_cast<size_t>(d)].first, d);
    EXPECT_NE(core.registered[static_cast<size_t>(d)].second, 0u);
    EXPECT_NE(renderer.byId(model.getTextureId(d).value()), nullptr);
  }

  // One display chosen: the others are withdrawn from the core, then closed after the grace.
  const int idOfFirst = model.getTextureId(0).value();
  // Emptied so that the next comparison sees only the withdrawals; display 1 must not be
  // registered a second time.
  core.registered.clear();
  model.updateCurrentDisplay(1);
  EXPECT_EQ(core.registered, (std::vector<std::pair<int, std::uintptr_t>>{{0, 0}, {2, 0}}));
  // The control goes at once, while its texture stays open until the grace has passed. Closing it
  // together with the control would free memory the core may still write to.
  EXPECT_FALSE(model.hasControl(0));
  EXPECT_TRUE(model.hasPixelbufferTexture(1));
  EXPECT_NE(renderer.byId(idOfFirst), nullptr) << "the core may still be writing";
  ASSERT_TRUE(waitUntil([&] { return renderer.byId(idOfFirst) == nullptr; }));

  // A page that goes without closing the session releases its textures without withdrawing them.
  core.registered.clear();
  const int idOfSecond = model.getTextureId(1).value();
  // With false the texture is closed without a grace and the core is not told.
  QCoro::waitFor(model.onRemotePageDispose(false));
  EXPECT_TRUE(core.registered.empty());
  EXPECT_EQ(renderer.byId(idOfSecond), nullptr);
  model.updateCurrentDisplay(1);
  EXPECT_TRUE(core.registered.empty()) << "the entry stays, so it is not made again";
}

TEST_F(Textures, TheControlFollowsTheKindTheCoreRendersInto) {
  FakeCore core;
  RgbaTextureRenderer renderer;
  TextureModel model(core.session(), renderer);
  // Display 0 gets no GPU id, which matters below: after the switch it reports -1 instead of
  // falling back to 7.
  model.setRgbaTextureId(0, 7);
  model.setRgbaTextureId(1, 8);
  model.setGpuTextureId(1, 20);
  EXPECT_EQ(model.getTextureId(1).value(), 8);
  // Without multi-UI sessions the display shown follows the same kind.
  model.setTextureType(1, true);
  EXPECT_EQ(model.getTextureId(1).value(), 20);
  // The switch was made for display 1, but the session shows display 0, and its control changes
  // kind too.
  EXPECT_TRUE(model.ensureControl(0).isGpuTexture);
  EXPECT_EQ(model.getTextureId(0).value(), -1);
  // A new id is stored for its kind even while the other kind is in use, so switching back later
  // gives 9 and not the older 8.
  model.setRgbaTextureId(1, 9);
  EXPECT_EQ(model.getTextureId(1).value(), 20) << "still the GPU texture";
  model.setTextureType(1, false);
  EXPECT_EQ(model.getTextureId(1).value(), 9);
}

// A simulated computer writes its frames into the window's texture, and the view shows them.
TEST_F(Textures, TheCoreWritesFramesIntoTheTextureTheViewShows) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "textures-XXXXXX").string();
  // mkdtemp writes the final name into the string it is given, so the path may be taken only after
  // this call.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  fs::create_directories(dir / "files");
  // Set before the core starts, so that anything it looks up under HOME falls inside the temporary
  // directory.
  setenv("HOME", (dir / "home").c_str(), 1);
  standin_reset();
  ASSERT_TRUE(app::testing::useCoreFixture(
      dir, nlohmann::json::parse(R"({"computers": [{"id": "515151", "files": "files",
      "displays": [{"width": 160, "height": 100}]}]})")));
  PlatformFFI ffi(5);
  QCoro::waitFor(ffi.init(QStringLiteral("remote")));
  auto& bridge = ffi.ffiBind();
  // Chosen before the session is added, so the session starts with texture rendering on.
  QCoro::waitFor(bridge.mainSetLocalOption("use-texture-render", "Y"));
  const QUuid session = QUuid::createUuid();
  bridge.sessionAddSync(session, "515151", false, false, false, false, false, QString(), false, QString(),
                        false, std::nullopt);

  const QRect display(0, 0, 160, 100);
  CanvasSession canvasSession;
  canvasSession.viewStyle = [] { return ready(std::optional<QString>("original")); };
  canvasSession.displaysRect = [display] { return std::optional<QRectF>(QRectF(display)); };
  CanvasModel canvas(canvasSession);
  ImageModel image(ImageSession{});
  image.setUseTextureRender(true);
  CursorWindowShared shared;
  CursorModel cursor(CursorSession{}, shared, &canvas);
  RgbaTextureRenderer renderer;
  TextureSession textureSession;
  // Only the session id and the two core calls are filled in; the display callbacks stay unset.
  textureSession.sessionId = session;
  textureSession.nextTextureKey = [&] { return bridge.getNextTextureKey(); };
  textureSession.registerPixelbufferTexture = [&](int d, std::uintptr_t p) {
    ffi.registerPixelbufferTexture(session, d, p);
  };
  TextureModel textures(textureSession, renderer);
  desktop::widgets::RemoteImagePeer peer;
  peer.shownDisplays = [display] { return std::vector<desktop::widgets::ShownDisplay>{{display, 1}}; };
  desktop::widgets::RemoteImageView view(image, canvas, cursor, peer);
  view.setTextures(&textures);
  // View, canvas area and display are all 160 x 100, so the scale is 1 with no offset, and a pixel
  // of the view is the same pixel of the display.
  view.resize(160, 100);
  view.show();
  canvas.setAreaSize({160, 100});
  QCoro::waitFor(canvas.updateViewStyle(false));

  int textureItems = 0, rgbaItems = 0;
  FrameSource source = FrameSource::fromPlatform(ffi, session);
  // The two kinds of item show which path the core uses. A texture item switches the control to
  // the announced kind, and an Rgba item hands a frame to the image model.
  auto items = bridge.sessionStart(session, "515151").listen([&](generated_bridge::EventToUI item) {
    if (auto* t = std::get_if<generated_bridge::EventToUI::Texture>(&item.value)) {
      ++textureItems;
      textures.setTextureType(t->display, t->gpuTexture);
    } else if (auto* r = std::get_if<generated_bridge::EventToUI::Rgba>(&item.value)) {
      ++rgbaItems;
      (void)image.onRgbaItem(source, r->display);
    }
  });
  // No texture is registered yet, so frames first arrive one at a time. Waiting for one proves the
  // session runs before the switch to textures.
  ASSERT_TRUE(waitUntil([&] { return rgbaItems > 0; }));
  textures.updateCurrentDisplay(0);
  ASSERT_TRUE(waitUntil([&] { return textureItems >= 2; }));
  RgbaTexture* texture = renderer.byId(textures.getTextureId(0).value());
  ASSERT_NE(texture, nullptr);
  // The texture exists before it has content; its image stays null until the core has written a
  // frame.
  ASSERT_TRUE(waitUntil([&] { return !texture->image().isNull(); }));
  EXPECT_EQ(texture->image().size(), QSize(160, 100));
  // Row 99 is the last of 100. The mask drops the alpha byte, so only the colour is compared.
  EXPECT_EQ(view.grab().toImage().pixel(5, 99) & 0xffffff, 0x0a285aU) << "the gradient's bottom row";

  // Withdrawn, the display goes back to frames handed over one at a time.
  const int before = rgbaItems;
  // With true the textures are withdrawn from the core, and the rising count of Rgba items shows
  // that it noticed.
  QCoro::waitFor(textures.onRemotePageDispose(true));
  ASSERT_TRUE(waitUntil([&] { return rgbaItems > before; }));
  // The session is closed and the core drained before its directory is deleted, so that no work is
  // left that still uses the files.
  QCoro::waitFor(bridge.sessionClose(session));
  app::testing::drainCore();
  std::error_code ec;
  // The form with an error code does not throw, so a failed clean-up cannot fail the test.
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace app::models
