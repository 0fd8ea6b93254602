// Remote-desktop windows on a real X display, driven by input through the X
// server: clicks land where the widgets are on the screen, and a click counts
// once the application has seen its button go up.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QTest>
#include <QWindow>
#include <nlohmann/json.hpp>

#include "shell/tests/remote_windows.h"
#include "support/x_display.h"
#include "testing/bridge_support.h"

namespace app_test {

// Counts the button releases that reach the application's windows.
class ReleaseCounter : public QObject {
 public:
  ReleaseCounter() { qApp->installEventFilter(this); }
  ~ReleaseCounter() override { qApp->removeEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease && watched->isWindowType()) ++count;
    return false;
  }
};

class DisplayWindows : public RemoteWindows {
 protected:
  // Computers without a password, each with one small display sending frames.
  void useFixture(const QStringList& ids) {
    ASSERT_TRUE(QDir(home.path()).mkpath("files"));
    nlohmann::json computers = nlohmann::json::array();
    for (const QString& id : ids)
      computers.push_back(
          {{"id", id.toStdString()},
           {"files", home.filePath("files").toStdString()},
           {"platform", "Linux"},
           {"version", "1.3.8"},
           {"displays", nlohmann::json::array({{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 200}}})},
           {"fps", 30}});
    ASSERT_TRUE(app::testing::useCoreFixture(home.path().toStdString(), {{"computers", computers}}));
  }
  // Shown, on top and exposed, so that clicks reach it.
  void showWindow(int id) {
    QMainWindow* frame = host->frame(id);
    ASSERT_NE(frame, nullptr);
    frame->show();
    frame->raise();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    runner_test::drain();
  }
  QWidget* stripTab(int id, const QString& key) {
    QWidget* frame = host->frame(id);
    if (!frame) return nullptr;
    for (auto* w : frame->findChildren<QWidget*>(QStringLiteral("tab")))
      if (w->property("key").toString() == key && w->isVisible()) return w;
    return nullptr;
  }
  // A click at the widget's centre, done once the application has seen it.
  bool click(const QWidget* widget) {
    if (!widget) return false;
    const int before = releases.count;
    input.click(widget);
    return runner_test::spinUntil([&] { return releases.count > before; });
  }
  bool click(QPoint global) {
    const int before = releases.count;
    input.click(global);
    return runner_test::spinUntil([&] { return releases.count > before; });
  }
  // Clicks the tab and waits until it is the selected one.
  bool chooseTab(int id, const QString& key) {
    if (!click(stripTab(id, key))) return false;
    return runner_test::spinUntil([&] {
      auto* c = tabs(id);
      return c && c->selected() >= 0 && c->keys().value(c->selected()) == key;
    });
  }
  QString selectedKey(int id) {
    auto* c = tabs(id);
    return c && c->selected() >= 0 ? c->keys().value(c->selected()) : QString();
  }

  ReleaseCounter releases;
  runner_test::XInput input;
};

}  // namespace app_test
