// The tour runs through and every shot shows something.
#include "shell/tour/tour.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <cstdlib>

#include "support/qt_app.h"

namespace {

// How many distinct colours a coarse sample of the image holds: a blank or
// failed shot has one.
int colours(const QImage& image) {
  // At 1100 x 640 the steps of 7 visit 158 columns and 92 rows, so a detail narrower than the step
  // can be missed.
  QSet<QRgb> seen;
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7) seen.insert(image.pixel(x, y));
  return seen.size();
}

TEST(Tour, EveryShotShowsSomethingAndTheIndexListsIt) {
  runner_test::ensureApp();
  QTemporaryDir home, out;
  ASSERT_TRUE(home.isValid() && out.isValid());
  ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
  ::setenv("GLIMMERSTEAD_ACCOUNT_STANDIN", GLIM_ACCOUNT_STANDIN, 1);

  app::tour::Tour tour;
  app::tour::addAllStops(tour);
  const QStringList files = tour.run(out.path());
  // Three files are one stop in both looks plus the index. Asserting it here also keeps last() and
  // mid() away from an empty list.
  ASSERT_GE(files.size(), 3);
  ASSERT_TRUE(files.last().endsWith("index.html"));
  QFile index(files.last());
  ASSERT_TRUE(index.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(index.readAll());

  int dark = 0;
  for (const QString& file : files.mid(0, files.size() - 1)) {
    SCOPED_TRACE(file.toStdString());
    const QImage image(file);
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(colours(image), 4) << "a blank shot";
    EXPECT_TRUE(html.contains(QFileInfo(file).fileName()));
    dark += file.endsWith("-dark.png");
  }
  // With 12 shots there are 13 files and 6 must be dark. A stop that failed in one look breaks the
  // equality; one that failed in both does not.
  EXPECT_EQ(dark * 2, files.size() - 1) << "each state in both looks";
  // The two looks differ.
  const QImage light(out.filePath("gallery-controls-light.png")),
      darkShot(out.filePath("gallery-controls-dark.png"));
  // pixel() needs a loaded image, so a missing shot has to end the test here.
  ASSERT_FALSE(light.isNull() || darkShot.isNull());
  EXPECT_NE(light.pixel(5, 5), darkShot.pixel(5, 5));
}

}  // namespace
