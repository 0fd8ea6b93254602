// The tour's stops of the runner's windows run through, each shot shows
// something, and the two looks differ.
#include "runner_stops.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <cstdlib>

#include "shell/tour/tour.h"
#include "support/qt_app.h"

namespace {

int colours(const QImage& image) {
  QSet<QRgb> seen;
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7) seen.insert(image.pixel(x, y));
  return seen.size();
}

TEST(RunnerStops, EveryShotShowsItsWindowInBothLooks) {
  runner_test::ensureApp();
  QTemporaryDir home, out;
  ASSERT_TRUE(home.isValid() && out.isValid());
  ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
  app::tour::Tour tour;
  runner::addRunnerStops(tour);
  const QStringList files = tour.run(out.path());
  const QStringList expected = {"technician-app-help-menu", "technician-app-save-backup",
                                "host-app-settings"};
  ASSERT_EQ(files.size(), expected.size() * 2 + 1) << files.join(' ').toStdString();
  for (const QString& shot : expected) {
    SCOPED_TRACE(shot.toStdString());
    const QImage light(out.filePath(shot + "-light.png")), dark(out.filePath(shot + "-dark.png"));
    ASSERT_FALSE(light.isNull() || dark.isNull());
    EXPECT_GT(colours(light), 4) << "a blank shot";
    EXPECT_GT(colours(dark), 4) << "a blank shot";
    // Away from the menu and the panel: the window's own background.
    const QPoint corner(light.width() - 5, light.height() - 5);
    EXPECT_GT(qGray(light.pixel(corner)), 128);
    EXPECT_LT(qGray(dark.pixel(corner)), 128);
  }
}

}  // namespace
