// glim-tour FOLDER: takes the screenshot tour into FOLDER (see tour.h).
#include <QApplication>
#include <cstdio>

#include "runner_stops.h"
#include "shell/tour/tour.h"

// Gathers the shell's stops and then the runner's into one tour and runs it into the given folder.
// Exits with 2 on wrong usage and 1 when no file came out.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: glim-tour FOLDER\n");
    return 2;
  }
  app::tour::Tour tour;
  app::tour::addAllStops(tour);
  runner::addRunnerStops(tour);
  const QStringList files = tour.run(QString::fromLocal8Bit(argv[1]));
  if (files.isEmpty()) return 1;
  std::printf("%lld files; open %s\n", static_cast<long long>(files.size()), qPrintable(files.last()));
  return 0;
}
