// What the Host app asks of the machine it runs on: the registration of its
// background service with the system's service manager, and the screen
// recording and accessibility permissions. Each system has its own; the
// build picks one (makeHostMachine).
#pragma once

#include <QString>
#include <memory>
#include <tl/expected.hpp>

namespace runner {

enum class ServiceState { NotRegistered, Enabled, Approval, Unavailable };

// A refusal the Host page shows: a code the page may tell apart, and its text.
struct HostRefusal {
  QString code;
  QString message;
};
using HostResult = tl::expected<void, HostRefusal>;

class HostMachine {
 public:
  virtual ~HostMachine() = default;

  // False where the system cannot register background services at all.
  virtual bool supportsServices() const = 0;
  // Whether the app runs from the system's Applications folder.
  virtual bool runsFromApplications() const = 0;
  virtual ServiceState serviceState() const = 0;
  // Registering may leave the service waiting for the user's approval, which
  // answers a refusal with the code "approval".
  virtual HostResult registerService() = 0;
  virtual HostResult unregisterService() = 0;

  virtual bool screenRecordingGranted() const = 0;
  virtual bool accessibilityGranted() const = 0;
  // Asks the user for the permission and opens its settings; the answer shows
  // in the granted state.
  virtual void requestScreenRecording() = 0;
  virtual void requestAccessibility() = 0;
};

// This system's, for the running app.
std::unique_ptr<HostMachine> makeHostMachine();

}  // namespace runner
