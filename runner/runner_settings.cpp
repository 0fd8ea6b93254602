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
    case App::Base:
      break;
  }
  return QStringLiteral("Velmoran");
}

std::optional<RunnerSettings> RunnerSettings::fromEnvironment() {
  const QString value = qEnvironmentVariable("GLIMMERSTEAD_APP", QStringLiteral("technician"));
  if (value == QLatin1String("technician")) return RunnerSettings{App::Technician};
  if (value == QLatin1String("host")) return RunnerSettings{App::Host};
  if (value == QLatin1String("viewer")) return RunnerSettings{App::Viewer};
  if (value == QLatin1String("base")) return RunnerSettings{App::Base};
  return std::nullopt;
}

}  // namespace runner
