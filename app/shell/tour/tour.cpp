/*
 * Turns registered stops into PNG files and an HTML gallery. add() just stores a stop; run() later
 * gives it a fresh context, binds that to the core, shows an empty frame, lets the stop's function
 * fill it and saves the frame together with its popups and dialogs. The light look is taken before
 * the dark one. Widgets have to be gone before the context they use, and the teardown keeps that
 * order.
 */
#include "shell/tour/tour.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <memory>

#include "core/window_context.h"
#include "kit/theme.h"
#include "kit/widgets/overlay.h"
#include "shell/log.h"

namespace app::tour {

namespace {

// Lets layouts, posted events and short timers of a new state run their course.
void settle(int milliseconds = 150) {
  QElapsedTimer timer;
  timer.start();
  // Runs for the whole time even when the queue is empty, and makes at least one pass, so a timer
  // of 100 ms fires within the default 150.
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  } while (timer.elapsed() < milliseconds);
}

// The window as shown: its menus, other popups and its dialogs are windows of
// their own, which a grab of the window leaves out.
QPixmap shot(QWidget* frame) {
  QPixmap image = frame->grab();
  QPainter p(&image);
  // Popups are placed by their offset on the screen: with the frame at (100, 80), a menu at (140,
  // 200) is drawn at (40, 120). What reaches beyond the frame is cut off.
  const QPoint origin = frame->mapToGlobal(QPoint(0, 0));
  auto over = [frame](QWidget* w) {
    if (w == frame || !w->isVisible()) return false;
    if (w->windowType() == Qt::Popup) return true;
    return w->windowType() == Qt::Dialog && w->parentWidget() && w->parentWidget()->window() == frame;
  };
  for (QWidget* w : QApplication::topLevelWidgets())
    if (over(w)) p.drawPixmap(w->mapToGlobal(QPoint(0, 0)) - origin, w->grab());
  return image;
}

// Pumps events while the core starts and gives up after 10 s; false makes the caller skip this
// look of the stop.
bool bind(WindowContext& ctx) {
  auto init = ctx.platformFFI().init(QStringLiteral("main"));
  QElapsedTimer timer;
  timer.start();
  while (!init.isReady() && timer.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return init.isReady();
}

// The sections are inserted as they are, so whoever builds them must have escaped their text.
QString page(const QStringList& sections) {
  return QStringLiteral(
             "<!doctype html><html><head><meta charset=\"utf-8\"><title>Screens</title><style>"
             "body{font-family:sans-serif;background:#f4f4f6;margin:24px}h2{margin-top:32px}"
             "figure{display:inline-block;margin:8px;vertical-align:top}"
             "img{max-width:640px;border:1px solid #ccc}figcaption{font-size:13px;color:#444}"
             "</style></head><body><h1>Every screen</h1>") +
         sections.join(QString()) + QStringLiteral("</body></html>\n");
}

}  // namespace

void Tour::add(const QString& window, const QString& state, QSize size, Build build) {
  // The order of adding is the order in the gallery. A heading is written when the window name
  // changes, so stops of one window belong together.
  m_stops.push_back({window, state, size, std::move(build)});
}

QStringList Tour::run(const QString& folder) {
  QDir().mkpath(folder);
  QStringList files;
  QStringList sections;
  QString currentWindow;
  int windowId = 1000;  // clear of the runner's own ids
  // GLIM_TOUR_ONLY=<text>: only the stops whose "<window>-<state>" holds it.
  const QString only = qEnvironmentVariable("GLIM_TOUR_ONLY");
  for (const Stop& stop : m_stops) {
    // Without the variable `only` is empty, and every string contains the empty string, so all
    // stops run.
    if (!(stop.window + QLatin1Char('-') + stop.state).contains(only)) continue;
    if (stop.window != currentWindow) {
      currentWindow = stop.window;
      sections << QStringLiteral("<h2>%1</h2>").arg(stop.window.toHtmlEscaped());
    }
    for (bool dark : {false, true}) {
      const QString name = QStringLiteral("%1-%2-%3.png")
                               .arg(stop.window, stop.state, dark ? QStringLiteral("dark") : "light");
      auto ctx = std::make_unique<WindowContext>(windowId++);
      if (!bind(*ctx)) {
        qCWarning(lcShell).noquote() << "[Tour] the core did not start for" << name;
        continue;
      }
      (void)ctx->theme().changeDarkMode(dark ? common::ThemeMode::dark : common::ThemeMode::light);
      // Declared after `ctx`, so that a `continue` below also destroys the frame before the
      // context.
      auto frame = std::make_unique<QWidget>();
      frame->setWindowTitle(stop.window);
      frame->resize(stop.size);
      ctx->theme().attach(frame.get());
      ctx->dialogManager().setOverlayHost(frame.get());
      frame->show();
      settle(30);
      TourStop tourStop{*ctx, frame.get(), dark};
      try {
        stop.build(tourStop);
      } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "[Tour]" << name << "failed:" << e.what();
        continue;
      }
      settle();
      const QString path = QDir(folder).filePath(name);
      // Listed only once saved, so the gallery links no picture that is missing.
      if (shot(tourStop.window ? tourStop.window : frame.get()).save(path, "PNG")) {
        files << path;
        sections << QStringLiteral("<figure><img src=\"%1\"><figcaption>%2 · %3</figcaption></figure>")
                        .arg(name.toHtmlEscaped(), stop.state.toHtmlEscaped(),
                             dark ? QStringLiteral("dark") : QStringLiteral("light"));
      }
      ctx->dialogManager().dismissAll();
      // Releases what the stop kept alive while the frame and context still exist, then lets
      // pending events run.
      tourStop.keep.reset();
      settle(10);
      // The window's widgets use its context until they go.
      frame.reset();
      ctx.reset();
    }
  }
  const QString index = QDir(folder).filePath(QStringLiteral("index.html"));
  QFile file(index);
  // If the index cannot be opened it is left out, and the list then ends with a shot.
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    file.write(page(sections).toUtf8());
    file.close();
    files << index;
  }
  return files;
}

}  // namespace app::tour
