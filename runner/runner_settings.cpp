/*
 * Turns the app setting into the name that app reports, and reads the setting from the
 * environment.
 */
#include "runner_settings.h"

#include <QtGlobal>

namespace runner {

QString RunnerSettings::appName() const {
  switch (app) {
    case App::Technician:
      return QStringLiteral("GlimmersteadTechnician");
    case App::Host:
      return QStringLiteral("GlimmersteadHost");
    case App::Viewer:
      return QStringLiteral("GlimmersteadViewer");
    // Base leaves the switch and shares the return below, which also covers a value outside the
    // enum.
    case App::Base:
      break;
  }
  return QStringLiteral("Velmoran");
}

std::optional<RunnerSettings> RunnerSettings::fromEnvironment() {
  // The default applies only to an unset variable; one set to an empty string matches no name and
  // gives none.
  const QString value = qEnvironmentVariable("GLIMMERSTEAD_APP", QStringLiteral("technician"));
  RunnerSettings settings;
  if (value == QLatin1String("technician")) {
    settings.app = App::Technician;
  } else if (value == QLatin1String("host")) {
    settings.app = App::Host;
  } else if (value == QLatin1String("viewer")) {
    settings.app = App::Viewer;
  } else if (value == QLatin1String("base")) {
    settings.app = App::Base;
  } else {
    return std::nullopt;
  }
  // Exactly "1" counts: "true" leaves it off.
  settings.openHostSettings = qEnvironmentVariable("GLIMMERSTEAD_OPEN_HOST_SETTINGS") == QLatin1String("1");
  return settings;
}

}  // namespace runner
