// What the address-book feature offers the home page's peer tabs and cards:
// the pages of the address-book and accessible-devices tabs and the dialogs of
// the address books. The shell puts one in the main window's container; without
// it the tabs show their peers alone and the dialogs do not open.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "session/peer.h"

class QWidget;

namespace app::models {

struct AddressBookHooks {
  // The tab's page around the tab's peers view, which it takes over.
  std::function<QWidget*(QWidget* peersView)> addressBookPage;
  std::function<QWidget*(QWidget* peersView)> myGroupPage;
  // Does not wait for the dialog.
  std::function<void(std::vector<Peer> peers)> addPeersToAbDialog;
  // "Edit Tag" with the tags chosen at first; `submit` gets the chosen ones.
  std::function<void(QStringList initial, std::function<QCoro::Task<void>(QStringList)> submit)>
      editAbTagDialog;
  std::function<void(QString id)> editAbPeerNoteDialog;
  std::function<void(QString bookName, Peer peer)> setSharedAbPasswordDialog;
};

}  // namespace app::models
