// What a connection card shows, decided apart from its widgets: the widths of
// the side page and the card, the permission tiles, the control panel's rows,
// and the avatar a peer not yet trusted may show.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "session/model.h"

namespace app::models {
class Client;
}

namespace app::cm {

struct PageWidths {
  // 0 while the window shows only the card.
  int side = 0;
  int panel = 300;
};
// The panel keeps 300 px and the side page the rest, but within 50 px below
// each of the window's widths (300 and 700) the panel gives way.
PageWidths pageWidths(int width);

// The permission names of a connection's tiles, in order; none for the kinds
// without a board (file transfer, port forward, terminal).
QStringList permissionTiles(models::ClientType type, bool privacySupported);
// Whether the card holds a board at all.
bool hasBoard(const models::Client& client);

enum class PanelForm { waiting, connected, ended };
PanelForm panelForm(const models::Client& client);

struct PanelFacts {
  QString approveMode;
  bool canElevate = false;
  bool showElevation = false;
  // The built-in option "hide-elevate-button-in-accept-window" is "Y".
  bool hideElevateInAcceptWindow = false;
};
// The panel's buttons, row by row, by their English texts.
std::vector<QStringList> panelRows(const models::Client& client, const PanelFacts& facts);

// "data:image/..." up to this many characters; any other avatar (a web
// address above all) is not loaded for a peer.
inline constexpr int kAvatarLimit = 256 * 1024;
QString safeAvatar(const QString& avatar);

}  // namespace app::cm
