// What a connection card shows, by its facts: the widths of side page and
// card, the permission tiles, the panel's rows, the avatar a peer may show.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "features/connection_manager/model/cm_layout.h"
#include "session/client.h"

namespace cm_view_test {
namespace {

using app::models::Client;
using app::models::ClientType;
using namespace app::cm;

// The cases sit on the edges of the 50 px band: 650 is exactly 50 short of 700 and shrinks the
// panel to 250, while 649 is 51 short and gets 300 back. The same holds below 300, with 250 and
// 240. 720 shows that extra width goes to the side page.
TEST(CmLayout, PageWidths) {
  const struct {
    int width, side, panel;
  } cases[] = {{700, 400, 300}, {680, 400, 280}, {720, 420, 300}, {650, 400, 250}, {649, 349, 300},
               {300, 0, 300},   {280, 0, 280},   {250, 0, 250},   {240, 0, 300}};
  for (const auto& c : cases) {
    const PageWidths w = pageWidths(c.width);
    EXPECT_EQ(w.side, c.side) << c.width;
    EXPECT_EQ(w.panel, c.panel) << c.width;
  }
}

TEST(CmLayout, TilesByKindAndPrivacy) {
  const QStringList remote{"keyboard", "clipboard", "audio", "file", "restart", "recording"};
  EXPECT_EQ(permissionTiles(ClientType::remote, false), remote);
  EXPECT_EQ(permissionTiles(ClientType::remote, true), remote + QStringList{"privacy_mode"});
  // Both privacy values run, to show that the flag adds a tile for remote and changes nothing for
  // the other kinds.
  for (bool privacy : {false, true}) {
    EXPECT_EQ(permissionTiles(ClientType::camera, privacy), (QStringList{"audio", "recording"}));
    for (ClientType none : {ClientType::file, ClientType::terminal, ClientType::portForward})
      EXPECT_TRUE(permissionTiles(none, privacy).isEmpty());
  }
}

// Sets the kind through the client's own fields, which type() has to turn back into the same kind.
// Remote is the kind that leaves them all unset.
std::shared_ptr<Client> record(ClientType type, bool authorized, bool disconnected = false) {
  auto c = std::make_shared<Client>();
  c->authorized = authorized;
  c->disconnected = disconnected;
  c->isFileTransfer = type == ClientType::file;
  c->isViewCamera = type == ClientType::camera;
  c->isTerminal = type == ClientType::terminal;
  if (type == ClientType::portForward) c->portForward = "127.0.0.1:22";
  return c;
}

TEST(CmLayout, PanelRowsByApproveModeElevationHideOptionAndKind) {
  using Rows = std::vector<QStringList>;
  const struct {
    ClientType type;
    const char* approve;
    bool elevation, hide;
    Rows rows;
  } waiting[] = {
      {ClientType::remote, "click", true, false, {{"Accept and Elevate"}, {"Accept", "Cancel"}}},
      {ClientType::remote, "", true, false, {{"Accept and Elevate"}, {"Accept", "Cancel"}}},
      {ClientType::remote, "click", true, true, {{"Accept", "Cancel"}}},
      {ClientType::remote, "click", false, false, {{"Accept", "Cancel"}}},
      {ClientType::remote, "password", true, false, {{"Cancel"}}},
      {ClientType::camera, "click", true, false, {{"Accept", "Cancel"}}},
      {ClientType::file, "password-click", true, false, {{"Accept", "Cancel"}}},
  };
  for (const auto& c : waiting) {
    // One elevation value fills both canElevate and showElevation, so the table does not cover the
    // two differing. The "password" case loses the elevate row together with Accept, and
    // "password-click" keeps Accept because the mode is compared as a whole.
    const PanelFacts facts{c.approve, c.elevation, c.elevation, c.hide};
    EXPECT_EQ(panelRows(*record(c.type, false), facts), c.rows) << c.approve << int(c.type);
  }
  // Accepted: the hide option no longer counts.
  const PanelFacts elevate{"click", true, true, true};
  EXPECT_EQ(panelRows(*record(ClientType::remote, true), elevate), (Rows{{"Elevate"}, {"Disconnect"}}));
  EXPECT_EQ(panelRows(*record(ClientType::camera, true), elevate), (Rows{{"Disconnect"}}));
  auto calling = record(ClientType::remote, true);
  // All three flags at once check the order of the rows. The default PanelFacts has elevation off,
  // hence no Elevate row.
  calling->inVoiceCall = calling->incomingVoiceCall = calling->fromSwitch = true;
  EXPECT_EQ(
      panelRows(*calling, PanelFacts{}),
      (Rows{{"Audio input", "Stop voice call"}, {"Accept", "Dismiss"}, {"Switch Sides"}, {"Disconnect"}}));
  // Elevation is on here as well, but an ended connection is left with Close alone.
  EXPECT_EQ(panelRows(*record(ClientType::remote, true, true), elevate), (Rows{{"Close"}}));
  EXPECT_FALSE(hasBoard(*record(ClientType::remote, true, true)));
  // Not yet authorized and still true: hasBoard() looks at disconnected and the kind, not at
  // acceptance.
  EXPECT_TRUE(hasBoard(*record(ClientType::camera, false)));
}

TEST(CmLayout, OnlySmallImageDataIsAnAvatar) {
  EXPECT_EQ(safeAvatar("data:image/png;base64,AAAA"), "data:image/png;base64,AAAA");
  EXPECT_EQ(safeAvatar("https://example.invalid/a.png"), "");
  EXPECT_EQ(safeAvatar("data:text/html;base64,AAAA"), "");
  // The filler alone is as long as the limit, so the 22 characters of the prefix push the text
  // over it.
  EXPECT_EQ(safeAvatar("data:image/png;base64," + QString(kAvatarLimit, 'A')), "");
}

}  // namespace
}  // namespace cm_view_test
