// glim-grab-screen FILE: waits until a window shows on the X display, then
// saves the whole screen as a PNG. `make run` uses it under Xvfb.
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>

namespace {

// An empty X screen is one colour; a window changes that.
bool showsSomething(const QImage& image) {
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 8) {
    for (int x = 0; x < image.width(); x += 8) {
      if (image.pixel(x, y) != first) return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: glim-grab-screen FILE\n");
    return 2;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  QDeadlineTimer deadline(15000);
  QImage shot;
  do {
    QThread::msleep(250);
    shot = screen->grabWindow(0).toImage();
  } while (!showsSomething(shot) && !deadline.hasExpired());
  // Once something shows, give it a moment to finish painting.
  QThread::msleep(500);
  shot = screen->grabWindow(0).toImage();
  if (!shot.save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "glim-grab-screen: cannot write %s\n", argv[1]);
    return 1;
  }
  return showsSomething(shot) ? 0 : 3;
}
