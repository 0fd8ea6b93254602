// Which app the runner is. On the Mac the bundle tells; here it is a setting.
#pragma once

#include <QString>
#include <optional>

namespace runner {

enum class App { Technician, Host, Viewer, Base };

struct RunnerSettings {
  App app = App::Technician;
  // The Host app opens its settings (its main window) at start, as the Mac's
  // menu bar or Dock would ask for them.
  bool openHostSettings = false;

  // The name the core reports and the UI program compares.
  QString appName() const;

  // GLIMMERSTEAD_APP: "technician" (when unset), "host", "viewer" or "base";
  // none for any other value. GLIMMERSTEAD_OPEN_HOST_SETTINGS=1: open them.
  static std::optional<RunnerSettings> fromEnvironment();
};

}  // namespace runner
