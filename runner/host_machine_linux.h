// The Host app's machine on Linux. No service manager here takes the Host's
// background service and no system asks for these permissions, so what the
// system would record (the service's registration, the user's approvals and
// answers) is kept in one state file under the system root; a restart finds
// it as the system would. Screen recording and input control need a display
// server of their own: on X11 both are granted.
//
// The state file, a JSON object (missing members take their defaults):
//   "service": "notRegistered" (default), "enabled", "approval" (waiting for
//              the user's approval) or "unavailable" (the system knows no such
//              service: registering it fails)
//   "requiresApproval": registering leaves the service waiting for approval
//   "registrationFails": the service manager refuses every registration
//   "unsupported": the system registers no background services
//   "screen", "accessibility": the permission is granted
//   "refuseScreen", "refuseAccessibility": the user refuses when asked
#pragma once

#include <macos_paths/paths.h>
#include <QJsonObject>

#include "host_machine.h"

namespace runner {

class HostMachineLinux final : public HostMachine {
 public:
  // `executable`: the running program, which must lie in the root's
  // /Applications to register its service.
  HostMachineLinux(macos_paths::SystemRoot root, QString executable, bool displayServerGrants);

  // Where the state lives under `root`.
  static QString statePath(const macos_paths::SystemRoot& root);

  bool supportsServices() const override;
  bool runsFromApplications() const override;
  ServiceState serviceState() const override;
  HostResult registerService() override;
  HostResult unregisterService() override;
  bool screenRecordingGranted() const override;
  bool accessibilityGranted() const override;
  void requestScreenRecording() override;
  void requestAccessibility() override;

 private:
  QJsonObject load() const;
  bool save(const QJsonObject& state) const;
  bool flag(const char* key) const;
  void request(const char* granted, const char* refused);

  macos_paths::SystemRoot root_;
  QString executable_;
  bool displayServerGrants_;
};

}  // namespace runner
