// The Host app's machine in a test: a system root of the test's own, whose
// state file the test sets and reads, and the app placed in its Applications
// folder or elsewhere.
#pragma once

#include <macos_paths/paths.h>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>

#include "host_machine.h"

namespace runner::testing {

class HostMachineFixture {
 public:
  HostMachineFixture();

  const macos_paths::SystemRoot& root() const { return root_; }
  // The machine as the runner sees it (Runner::Options::hostMachine).
  std::unique_ptr<HostMachine> machine(bool inApplications = true, bool displayServerGrants = false) const;

  // Sets members of the state file; a null value removes one.
  void set(const QJsonObject& members);
  QJsonObject state() const;
  // The user approves the waiting background service in the system's settings.
  void approve();

 private:
  QTemporaryDir dir_;
  macos_paths::SystemRoot root_;
};

}  // namespace runner::testing
