// A terminal window's tab page on the offscreen platform, against the stand-in's shells.
#pragma once

#include <QApplication>
#include <QFrame>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include "core/bridge/velmoran_impl.h"
#include "features/terminal/model/terminal_model.h"
#include "features/terminal/tests/support.h"
#include "features/terminal/view/terminal_page.h"
#include "features/terminal/view/terminal_tab_page.h"
#include "features/terminal/view/terminal_view.h"
#include "kit/tab_controller.h"
#include "kit/widgets/notification_overlay.h"
#include "kit/widgets/overlay.h"

namespace terminal_test {

// Owns one window context and at most one page. A test calls open(), waits for the shell with
// opens(), and must call closePage() before a second open(), which overwrites the pointer without
// deleting the old page.
class TabWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_reset();
    ASSERT_TRUE(useShells(dir));
    ASSERT_TRUE(window.initialised);
    clearOptions();
  }
  // The stand-in keeps options in its files across resets.
  void clearOptions() {
    ASSERT_TRUE(
        runner_test::finished(window.ctx.bind().mainSetLocalOption("allow-terminal-clipboard-write", "")));
    ASSERT_TRUE(runner_test::finished(window.ctx.bind().mainSetLocalOption("allow-ask-for-note", "")));
    for (const char* peer : {kPeer, kOtherPeer, kAskingPeer})
      window.ctx.bind().mainSetPeerOptionSync(peer, "terminal-persistent", "");
  }
  // The page was built on window.ctx, so it is deleted here, before the fixture's members are
  // destroyed.
  void TearDown() override {
    closePage();
    standin_reset();
  }
  // Pages of closed tabs go with deleteLater, which a test's own loop does not run.
  static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  // Can be called with no page open: deleting null does nothing, and the pointer is cleared so
  // that TearDown() does not delete the page twice.
  void closePage() {
    delete page;
    page = nullptr;
    flushDeletes();
  }
  void open(const char* peer = kPeer) {
    page = new app::desktop::TerminalTabPage(window.ctx, QJsonObject{{"id", peer}});
    window.ctx.dialogManager().setOverlayHost(page);
    page->resize(900, 520);
    page->show();
    page->activateWindow();
  }
  app::desktop::DesktopTabController& tabs() const { return page->controller(); }
  QStringList keys() const { return tabs().keys(); }
  app::desktop::TerminalPage& tab(const QString& key) const { return *page->pageOf(key); }
  app::models::TerminalModel& model(const QString& key) const { return tab(key).model(); }
  app::desktop::TerminalView& view(const QString& key) const { return tab(key).view(); }
  // pageOf() is tested first because model() dereferences its result.
  bool opens(const QString& key) const {
    return runner_test::spinUntil([&] { return page->pageOf(key) && model(key).opened(); });
  }
  // Goes straight to the terminal model, so it works whichever tab has the focus.
  void type(const QString& key, const QString& text) const { model(key).terminal->textInput(text); }
  // Command is the Meta key here, as Qt reports Command on a Mac as Control.
  void command(int key, Qt::KeyboardModifiers more = Qt::NoModifier) const {
    // With no focused widget, as before the first terminal has a size, the key goes to the page
    // itself.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : page, Qt::Key(key),
                    Qt::MetaModifier | more);
  }
  QStringList loadingTags() {
    QStringList out;
    for (const QString& tag : window.ctx.dialogManager().tags()) out << tag;
    return out;
  }

  static void wheel(QWidget* w, int deltaY, QPointF at = QPointF(50, 50)) {
    // A deltaY of 120 is one notch of a common wheel. The pixel delta stays null, so only the
    // angle says how far to scroll.
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, deltaY), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
  }

  // Declared before window so that the folder outlives the context: members are destroyed in
  // reverse order.
  QTemporaryDir dir;
  Window window;
  app::desktop::TerminalTabPage* page = nullptr;
};

}  // namespace terminal_test
