/*
 * Hands one Tour to the add function of each group of stops in turn, so the order of these lines
 * is the order of registration, and a new group needs its own call here before it can appear.
 */
#include "shell/tour/tour.h"

namespace app::tour {

// One line per window that has stops.
void addAllStops(Tour& tour) {
  addGalleryStops(tour);
  addRemoteViewStops(tour);
  addSessionWindowStops(tour);
  addToolbarStops(tour);
  addSessionDialogStops(tour);
  addKeyboardShortcutsStops(tour);
  addSettingsStops(tour);
  addHomeStops(tour);
  addLoginStops(tour);
  addPeerStops(tour);
  addAddressBookStops(tour);
  addTechnicianStops(tour);
  addAdministrationStops(tour);
  addQuickSupportStops(tour);
  addRemoteServicesStops(tour);
  addTerminalStops(tour);
  addCmStops(tour);
  addFileTransferStops(tour);
  addPortForwardStops(tour);
  addCameraStops(tour);
  addUpdatesStops(tour);
  addModulesStops(tour);
}

}  // namespace app::tour
