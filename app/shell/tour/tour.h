// The screenshot tour: every window of the program in its main states, light
// and dark, saved as <window>-<state>-<look>.png with an index.html gallery.
//
// Use: a window adds its stops in a function of its own, listed in stops.cpp:
//   tour.add("remote", "connected", {1280, 720}, [](TourStop& stop) {
//     auto* page = new MyPage(stop.ctx, stop.content);  // fill the content
//     ...                                               // bring it to the state
//   });
// Each stop runs in a fresh window context bound to the stand-in core with its
// default fixture, in the given look; dialogs appear over `content`.
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace app {
class WindowContext;
}

namespace app::tour {

struct TourStop {
  WindowContext& ctx;
  QWidget* content;
  // The look this shot is taken in.
  bool dark;
  // Another window to take instead, with its menus and dialogs (a window of a
  // runner the stop starts), and what must live until the shot is taken.
  QWidget* window = nullptr;
  std::shared_ptr<void> keep = {};
};

class Tour {
 public:
  using Build = std::function<void(TourStop& stop)>;
  void add(const QString& window, const QString& state, QSize size, Build build);

  // Takes every shot into `folder`; answers the files written, index.html last.
  // A stop that throws is reported and skipped.
  QStringList run(const QString& folder);

 private:
  struct Stop {
    QString window, state;
    QSize size;
    Build build;
  };
  std::vector<Stop> m_stops;
};

// Every window's stops.
void addAllStops(Tour& tour);
// The kit's own gallery window.
void addGalleryStops(Tour& tour);
// The remote view with a simulated computer's desktop and cursor.
void addRemoteViewStops(Tour& tour);
// A session window's tab frame.
void addSessionWindowStops(Tour& tour);
// The session toolbar and its menus, and the dialogs of a session.
void addToolbarStops(Tour& tour);
// The dialogs of a session's life.
void addSessionDialogStops(Tour& tour);
// The keyboard shortcuts settings page and its recording dialog.
void addKeyboardShortcutsStops(Tour& tour);
// The Settings tab's pages and their states.
void addSettingsStops(Tour& tour);
// The main window's home page and its dialogs.
void addHomeStops(Tour& tour);
// The login dialog of the API server's accounts and its code dialogs.
void addLoginStops(Tour& tour);
// The home page's peer lists: each tab in each card layout, a card's menu and
// multi-selection.
void addPeerStops(Tour& tour);
// The address-book and accessible-devices pages and the dialogs of the books.
void addAddressBookStops(Tour& tour);
// The technician page: its sign-in in each way, signed in, a locked keychain.
void addTechnicianStops(Tour& tour);
// The administration and group activity dialogs and the Manage Users window.
void addAdministrationStops(Tour& tour);
// The technician's remote-window services: the File settings page, the file
// drop cover and the File Transfer alert; and the QuickSupport dialog.
void addRemoteServicesStops(Tour& tour);
void addQuickSupportStops(Tour& tour);
// The update driver's dialogs and prompts, the update progress dialog, the
// Host page of this Mac and its phone setup.
void addUpdatesStops(Tour& tour);
// The terminal window.
void addTerminalStops(Tour& tour);
// The file-transfer window: both panes, its jobs, menus and dialogs, and its tabs.
void addFileTransferStops(Tour& tour);
// The port-forward window: tunnels, none yet, and RDP.
void addPortForwardStops(Tour& tour);
// The camera window: a camera's picture, two tabs and a tab's menu.
void addCameraStops(Tour& tour);
// The connection manager's window: waiting, each form of a connection, its side pages and tabs.
void addCmStops(Tour& tour);
// A computer's Manage Modules dialog, its folder picker and DDNS panel.
void addModulesStops(Tour& tour);

}  // namespace app::tour
