/*
 * Works out a card's contents from a client's fields and a few options. The functions keep no
 * state and can be called in any order; panelForm() picks the state of the card, and panelRows()
 * builds the rows for it.
 */
#include "features/connection_manager/model/cm_layout.h"

#include "session/client.h"

namespace app::cm {

using models::ClientType;

PageWidths pageWidths(int width) {
  // How far the window falls short of 700 or 300: width 680 gives 20, so panel 280 and side 400.
  // At 649 it is 51, which is dropped, leaving 300 and 349.
  int a = width > 300 ? 700 - width : 300 - width;
  if (a < 0 || a > 50) a = 0;
  PageWidths out;
  out.panel = 300 - a;
  out.side = width > 300 ? width - out.panel : 0;
  return out;
}

QStringList permissionTiles(ClientType type, bool privacySupported) {
  if (type == ClientType::camera) return {"audio", "recording"};
  if (type != ClientType::remote) return {};
  QStringList tiles{"keyboard", "clipboard", "audio", "file", "restart", "recording"};
  if (privacySupported) tiles << "privacy_mode";
  return tiles;
}

bool hasBoard(const models::Client& client) {
  const ClientType t = client.type();
  return !client.disconnected && (t == ClientType::remote || t == ClientType::camera);
}

PanelForm panelForm(const models::Client& client) {
  // Tested first, so a client that left before being accepted stays in waiting.
  if (!client.authorized) return PanelForm::waiting;
  return client.disconnected ? PanelForm::ended : PanelForm::connected;
}

std::vector<QStringList> panelRows(const models::Client& client, const PanelFacts& facts) {
  const bool remote = client.type() == ClientType::remote;
  const bool elevation = facts.canElevate && facts.showElevation && remote;
  std::vector<QStringList> rows;
  switch (panelForm(client)) {
    case PanelForm::waiting: {
      // Just the exact text "password" removes Accept; an empty mode keeps it.
      const bool accept = facts.approveMode != QLatin1String("password");
      if (elevation && !facts.hideElevateInAcceptWindow && accept) rows.push_back({"Accept and Elevate"});
      QStringList row;
      if (accept) row << "Accept";
      row << "Cancel";
      rows.push_back(row);
      break;
    }
    case PanelForm::connected:
      if (client.inVoiceCall) rows.push_back({"Audio input", "Stop voice call"});
      if (client.incomingVoiceCall) rows.push_back({"Accept", "Dismiss"});
      if (client.fromSwitch) rows.push_back({"Switch Sides"});
      if (elevation) rows.push_back({"Elevate"});
      rows.push_back({"Disconnect"});
      break;
    case PanelForm::ended:
      rows.push_back({"Close"});
      break;
  }
  return rows;
}

QString safeAvatar(const QString& avatar) {
  // The limit is inclusive and counts the prefix too.
  if (avatar.size() <= kAvatarLimit && avatar.startsWith(QLatin1String("data:image/"))) return avatar;
  return QString();
}

}  // namespace app::cm
