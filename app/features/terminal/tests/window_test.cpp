// The terminal window on real shells: the first terminal waits behind
// "Connecting...", further ones open at once; focus; right-click copy and
// paste; the alternate screen; tabs that close with their shell; new and
// restored tab numbers; what closing keeps alive on the computer; the note at
// the end of a connection, which can keep a tab.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include "core/bridge/velmoran_impl.h"
#include "features/terminal/tests/window_support.h"
#include "session/audit_note_dialog.h"
#include "session/model.h"

namespace window_test {

using namespace terminal_test;
using namespace std::chrono_literals;
const QString A = kPeer;

// The tab key of a terminal on the first computer, so key(2) is "400500700_2", the form that
// parseTabKey() takes apart.
QString key(int id) {
  return A + "_" + QString::number(id);
}

// Terminal ids in the order the core was asked to close them; tests compare the whole list, so an
// extra or repeated request fails too.
std::vector<int> closedIds() {
  std::vector<int> out;
  for (const auto& a : calls("session_close_terminal")) out.push_back(a["terminalId"]);
  return out;
}

// Uses the computer whose user must accept, which holds the session in the connecting state for as
// long as the test needs.
TEST_F(TabWindow, OnlyTheFirstTerminalWaitsBehindConnecting) {
  open(kAskingPeer);
  const QString first = QString(kAskingPeer) + "_1";
  ASSERT_TRUE(runner_test::spinUntil([&] { return !loadingTags().isEmpty(); }));
  // Lets pending work run first, so the terminal had its chance to open too early.
  runner_test::drain();
  EXPECT_FALSE(model(first).opened());
  ASSERT_EQ(standin_computer(kAskingPeer, R"({"act": "accept"})"), 1);
  ASSERT_TRUE(opens(first));
  EXPECT_TRUE(runner_test::spinUntil([&] { return loadingTags().isEmpty(); }))
      << "gone once the session is ready";
  closePage();

  open();
  ASSERT_EQ(keys(), QStringList{key(1)});
  ASSERT_TRUE(opens(key(1)));
  EXPECT_EQ(tabs().tabs()[0]->label, A + " #1");

  // The shortcut is sent to the widget with the focus, so the view is given it first.
  view(key(1)).setFocus();
  command(Qt::Key_T);
  ASSERT_EQ(keys(), (QStringList{key(1), key(2)}));
  EXPECT_EQ(tabs().selected(), 1);
  // A new page chooses between opening its terminal and showing "Connecting..." on a later turn of
  // the loop; without the drain the check would run before that choice.
  runner_test::drain();
  EXPECT_TRUE(loadingTags().isEmpty()) << "the session runs already";
  ASSERT_TRUE(opens(key(2)));
  // Only the selected terminal, once it has a size, takes the keys.
  EXPECT_TRUE(runner_test::spinUntil([&] { return view(key(2)).hasFocus(); }));
  EXPECT_FALSE(view(key(1)).hasFocus());
  // Changing the selection moves the focus in a queued call, hence the wait after it.
  tabs().jumpTo(0);
  EXPECT_TRUE(runner_test::spinUntil([&] { return view(key(1)).hasFocus(); }));
}

TEST_F(TabWindow, TabKeysNewTabsAndRestoredNumbers) {
  // The split is at the last underscore, since a peer id may hold underscores itself: "a_b_7" is
  // peer "a_b", terminal 7. An empty peer, a number that is not one and a missing underscore give
  // no result.
  EXPECT_EQ(app::desktop::TerminalTabPage::parseTabKey("a_b_7")->peerId, "a_b");
  EXPECT_EQ(app::desktop::TerminalTabPage::parseTabKey("a_b_7")->terminalId, 7);
  EXPECT_FALSE(app::desktop::TerminalTabPage::parseTabKey("_7"));
  EXPECT_FALSE(app::desktop::TerminalTabPage::parseTabKey("a_x"));
  EXPECT_FALSE(app::desktop::TerminalTabPage::parseTabKey("a7"));

  open();
  const QString json = R"({"peer_id": ")" + A + R"(", "persistent_sessions": [3, 1, 2]})";
  // Terminal 1 has a tab already and is not opened twice. Of the others the lowest comes at once
  // and the next 300 ms later, in rising order although the list says 3, 1, 2.
  page->restoreSessions(json);
  EXPECT_EQ(keys(), (QStringList{key(1), key(2)}));
  // 299 ms and then 1 ms pin the delay exactly; the clock is fake, so no real time passes.
  window.clock->advance(299ms);
  EXPECT_EQ(keys().size(), 2);
  window.clock->advance(1ms);
  EXPECT_EQ(keys(), (QStringList{key(1), key(2), key(3)}));
  // With 1 to 3 in use, the new tab takes 4.
  command(Qt::Key_T);
  EXPECT_EQ(keys().last(), key(4));

  // Alt+Left at the first tab and Command+9 without a ninth tab.
  tabs().jumpTo(0);
  // Moving left from the first tab stays there and does not wrap round to the last.
  QTest::keyClick(page, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(tabs().selected(), 0);
  QTest::keyClick(page, Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(tabs().selected(), 1);
  command(Qt::Key_3);
  EXPECT_EQ(tabs().selected(), 2);
  // Closes the selected tab, which is key(3) since Command+3 picked index 2. Three of the four
  // tabs stay.
  command(Qt::Key_W);
  EXPECT_TRUE(runner_test::spinUntil([&] { return keys().size() == 3; }));
  EXPECT_FALSE(keys().contains(key(3)));
}

TEST_F(TabWindow, RightClickCopiesTheSelectionOrPastes) {
  open();
  ASSERT_TRUE(opens(key(1)));
  auto& m = model(key(1));
  // The shell works out 3*4, so "copy-12" can only come from its answer and not from the echo of
  // the typed line.
  type(key(1), "echo copy-$((3*4))\n");
  ASSERT_TRUE(showsText(*m.terminal, "copy-12\n") || showsText(*m.terminal, "copy-12"));
  // Looks for a line that is exactly the answer, as the selection below needs its index.
  int line = -1;
  ASSERT_TRUE(runner_test::spinUntil([&] {
    for (int i = 0; i < m.terminal->lineCount(); ++i)
      if (m.terminal->lineText(i) == "copy-12") line = i;
    return line >= 0;
  }));
  // The end column is exclusive: "copy-12" has 7 characters, in columns 0 to 6.
  m.terminalController->setSelection({line, 0}, {line, 7});
  QTest::mouseClick(&view(key(1)), Qt::RightButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "copy-12");
  // The selection must be gone, or the next right-click would copy again and not paste.
  EXPECT_FALSE(m.terminalController->hasSelection());

  // The newline in the pasted text makes the shell run it, so "pasted-10" shows that the paste
  // reached the shell as input.
  QGuiApplication::clipboard()->setText("echo pasted-$((5+5))\n");
  QTest::mouseClick(&view(key(1)), Qt::RightButton);
  EXPECT_TRUE(showsText(*m.terminal, "pasted-10"));
  // Framed once the program asks for bracketed paste.
  m.terminal->write("\x1b[?2004h");
  QGuiApplication::clipboard()->setText("x");
  QTest::mouseClick(&view(key(1)), Qt::RightButton);
  ASSERT_TRUE(runner_test::spinUntil([] {
    const auto sent = calls("session_send_terminal_input");
    return !sent.empty() && sent.back()["data"] == "\x1b[200~x\x1b[201~";
  }));
  QGuiApplication::clipboard()->clear();
  // Compares the number of inputs before and after, because the log still holds those of the
  // earlier pastes.
  const size_t before = calls("session_send_terminal_input").size();
  QTest::mouseClick(&view(key(1)), Qt::RightButton);
  runner_test::drain();
  EXPECT_EQ(calls("session_send_terminal_input").size(), before) << "an empty clipboard pastes nothing";
}

TEST_F(TabWindow, TheWheelScrollsTheHistoryButNotAFullScreenProgram) {
  open();
  ASSERT_TRUE(opens(key(1)));
  auto& v = view(key(1));
  type(key(1), "seq 1 300\n");
  ASSERT_TRUE(showsText(*model(key(1)).terminal, "\n300"));
  // Offset 0 is the newest output, and scrolling up into the history makes it grow.
  wheel(&v, 120);
  EXPECT_GT(v.scrollOffset(), 0);
  // Ten notches down are more than the way back, so the offset must stop at 0.
  wheel(&v, -1200);
  EXPECT_EQ(v.scrollOffset(), 0);
  // Mode 1049 switches to the alternate screen, as full-screen programs do. The wheel must then
  // leave the offset at 0.
  type(key(1), "printf '\\033[?1049h'; echo full-screen\n");
  ASSERT_TRUE(runner_test::spinUntil([&] { return model(key(1)).terminal->isUsingAltBuffer(); }));
  wheel(&v, 120);
  EXPECT_EQ(v.scrollOffset(), 0);
}

TEST_F(TabWindow, AnExitingShellClosesItsTab) {
  open();
  ASSERT_TRUE(opens(key(1)));
  page->addNewTerminal(A);
  ASSERT_TRUE(opens(key(2)));
  // The page closes its tab from a queued call after the shell has ended, so the test waits for
  // the list of keys to shrink.
  type(key(2), "exit\n");
  EXPECT_TRUE(runner_test::spinUntil([&] { return keys() == QStringList{key(1)}; }));
}

TEST_F(TabWindow, KeptTerminalsFollowTheOptionOnLivingShells) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "terminal-persistent on" : "off");
    standin_reset();
    ASSERT_TRUE(useShells(dir));
    clearOptions();
    open();
    ASSERT_TRUE(opens(key(1)));
    page->addNewTerminal(A);
    ASSERT_TRUE(opens(key(2)));
    // Kept beyond the life of the pages, so that the end of the session can be watched after they
    // are deleted.
    auto ffi = model(key(1)).session;
    if (keep) {
      ASSERT_TRUE(
          runner_test::finished(ffi->bind().sessionToggleOption(ffi->sessionId, "terminal-persistent")));
    }
    // A variable only this shell knows tells it from a new one, whatever the
    // replayed output holds.
    type(key(1), "K=kept; echo pid-$$-end\n");
    // The echo of the typed line can satisfy this already, as it ends in "-end" too. The loop
    // below waits for digits, which the typed "$$" does not have.
    ASSERT_TRUE(showsText(*model(key(1)).terminal, "-end\n"));
    // Anywhere in a line: on a loaded machine the prompt can follow the echo
    // of the typed line and stand before the answer.
    static const QRegularExpression answer(QStringLiteral("pid-\\d+-end"));
    QString pid;
    ASSERT_TRUE(runner_test::spinUntil([&] {
      const auto m = answer.match(screenText(*model(key(1)).terminal));
      if (m.hasMatch()) pid = m.captured();
      return !pid.isEmpty();
    }));

    // One of two tabs closes its terminal either way.
    ASSERT_TRUE(runner_test::finished(page->closeTab(key(2))));
    // Terminal 1 still has its tab, so the connection goes on and only 2 is closed, with the
    // option on or off.
    EXPECT_EQ(closedIds(), std::vector<int>{2});
    if (keep) {
      // The last tab of the peer leaves its terminal on the computer.
      ASSERT_TRUE(runner_test::finished(page->closeTab(key(1))));
      // The list is unchanged: no close request went out for terminal 1.
      EXPECT_EQ(closedIds(), std::vector<int>{2});
    } else {
      ASSERT_TRUE(runner_test::finished(page->closeAllTabs()));
      EXPECT_EQ(closedIds(), (std::vector<int>{2, 1}));
    }
    EXPECT_TRUE(keys().isEmpty());
    // The pages release their connection in their destructors, so the session cannot end until the
    // deferred deletes have run.
    flushDeletes();
    // Waits until the old session is over, so the page opened next has to connect anew.
    ASSERT_TRUE(runner_test::spinUntil([&] { return ffi->closed && ffi->id.isEmpty(); }));
    closePage();

    open();
    ASSERT_TRUE(opens(key(1)));
    // "$K" expands to "kept" only in the shell that was given the variable; the typed line itself
    // shows "$K".
    type(key(1), "echo pid-$$-end; echo \"var-$K-end\"\n");
    const auto& t = *model(key(1)).terminal;
    if (keep) {
      EXPECT_TRUE(showsText(t, "var-kept-end")) << "the same shell answers";
    } else {
      // Compares process ids: had the old shell lived on, the first match on the screen would
      // carry its id again.
      QString fresh;
      ASSERT_TRUE(runner_test::spinUntil([&] {
        const auto m = answer.match(screenText(t));
        if (m.hasMatch()) fresh = m.captured();
        return !fresh.isEmpty();
      }));
      EXPECT_NE(fresh, pid) << "a new shell";
    }
    closePage();
  }
}

TEST_F(TabWindow, ClosingAllGivesUpOnThePeerAfterFourSeconds) {
  open();
  ASSERT_TRUE(opens(key(1)));
  page->addNewTerminal(A);
  ASSERT_TRUE(opens(key(2)));
  // Close requests now get no event in answer, so the page can only finish by its own time limit.
  app::testing::configureCore({{"session_close_terminal", {{"posts", nlohmann::json::array()}}}});
  bool done = false;
  // The page and the flag are parameters, not captures: a coroutine copies its parameters into its
  // frame, while captures would die with this temporary lambda at the end of the statement. The
  // flag is a reference to the local above, which lives until the test ends.
  auto closing = [](app::desktop::TerminalTabPage* p, bool& done) -> QCoro::Task<> {
    co_await p->closeAllTabs();
    done = true;
  }(page, done);
  runner_test::drain();
  // Both requests are out and the tabs are gone although no answer came; only the closing task
  // still waits.
  EXPECT_EQ(closedIds().size(), 2u) << "both asked before their pages went";
  EXPECT_TRUE(keys().isEmpty());
  // Moves the fake clock to the four-second limit, after which the task must end.
  window.clock->advance(4s);
  EXPECT_TRUE(runner_test::spinUntil([&] { return done; }));
}

// The connection's audit record is known, so closing its last tab asks for
// the technician's note; Cancel keeps the tab, its terminal and the window.
TEST_F(TabWindow, TheNoteAtTheEndOfTheConnectionCanKeepTheTab) {
  // Starts again with a fixture of its own, since the one loaded by SetUp() names no audit server.
  standin_reset();
  nlohmann::json computers = {{{"id", kPeer}, {"files", "home"}, {"home", "/"}, {"shell", "/bin/sh"}}};
  // Nothing listens there: an empty note is never sent.
  ASSERT_TRUE(app::testing::useCoreFixture(
      dir.path().toStdString(), {{"computers", computers}, {"audit_server", "http://127.0.0.1:9"}}));
  ASSERT_TRUE(runner_test::finished(window.ctx.bind().mainSetLocalOption("allow-ask-for-note", "Y")));
  open();
  ASSERT_TRUE(opens(key(1)));
  auto ffi = model(key(1)).session;
  ASSERT_TRUE(runner_test::finished(window.ctx.bind().sessionSetAuditGuid(ffi->sessionId, "rec-1")));
  auto& dialogs = window.ctx.dialogManager();
  // Waits until exactly one dialog is open and it holds the note field, then clicks the button
  // with this label. Gives false when the dialog does not come or has no such button.
  auto press = [&](const QString& text) {
    QWidget* note = nullptr;
    if (!runner_test::spinUntil([&] {
          const QStringList tags = dialogs.tags();
          note = tags.size() == 1 ? dialogs.dialogOf(tags.first()) : nullptr;
          return note && note->findChild<app::desktop::widgets::NoteTextField*>();
        }))
      return false;
    for (auto* b : note->findChildren<QPushButton*>())
      if (b->text() == text) {
        b->click();
        return true;
      }
    return false;
  };

  // The task runs up to the dialog and stays suspended there, so it is kept unawaited while the
  // button is pressed and finished afterwards.
  auto tabClosing = page->closeTab(key(1));
  ASSERT_TRUE(press("Cancel"));
  ASSERT_TRUE(runner_test::finished(std::move(tabClosing)));
  EXPECT_EQ(keys(), QStringList{key(1)});
  EXPECT_TRUE(closedIds().empty());

  // Shared with the collecting task, so the result has a place to go even if an assertion ends the
  // test early.
  auto out = std::make_shared<std::optional<bool>>();
  auto windowClosing = runner_test::collectInto(page->handleWindowCloseButton(), out);
  ASSERT_TRUE(press("Cancel"));
  ASSERT_TRUE(runner_test::spinUntil([&] { return out->has_value(); }));
  EXPECT_FALSE(**out) << "the window stays";
  EXPECT_EQ(keys(), QStringList{key(1)});

  // Goes the same way with OK: now the tab closes, and terminal 1 gets the first and only close
  // request of the test.
  tabClosing = page->closeTab(key(1));
  ASSERT_TRUE(press("OK"));
  ASSERT_TRUE(runner_test::finished(std::move(tabClosing)));
  EXPECT_TRUE(keys().isEmpty());
  EXPECT_EQ(closedIds(), std::vector<int>{1});
}

TEST_F(TabWindow, ClipboardNoticeAsksThenRemembers) {
  struct Case {
    const char* button;
    QString option;
    QString clipboard;
  };
  // Consent stores "Y" and copies the waiting text; refusal stores "N" and leaves the clipboard as
  // it was.
  const Case cases[] = {{"noticePositive", "Y", "hello"}, {"noticeNegative", "N", "before"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    standin_reset();
    ASSERT_TRUE(useShells(dir));
    clearOptions();
    QGuiApplication::clipboard()->setText("before");
    open();
    ASSERT_TRUE(opens(key(1)));
    // Two writes while the notice shows: one notice, the newer text.
    type(key(1), "printf '\\033]52;c;b2xkZXI=\\a'; printf '\\033]52;c;aGVsbG8=\\a'\n");
    // Waits for the newer text and not just for a notice, as the first write may already have
    // raised one.
    ASSERT_TRUE(runner_test::spinUntil([&] {
      return page->noticeCoordinator().current && page->noticeCoordinator().current->text == "hello";
    }));
    EXPECT_EQ(page->notifications().count(), 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before") << "nothing before consent";
    // Buttons are found by object name; the label is checked separately below.
    auto* button = page->notifications().card(0)->findChild<QPushButton*>(c.button);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), c.option == "Y" ? "Enable" : "Decline");
    button->click();
    ASSERT_TRUE(runner_test::spinUntil([&] { return page->notifications().count() == 0; }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard);
    EXPECT_EQ(window.ctx.bind().mainGetLocalOption("allow-terminal-clipboard-write"), c.option);
    closePage();
  }
  // With "Y" a later write goes straight through; "N" refuses it.
  open();
  ASSERT_TRUE(opens(key(1)));
  // The last round left the option at "N", so this write is dropped without asking.
  type(key(1), "printf '\\033]52;c;aGVsbG8=\\a'; echo done-$((1+1))\n");
  // The shell prints "done-2" after the clipboard sequence, so once it shows, the sequence has
  // been handled. Without this wait the two checks could pass too early.
  ASSERT_TRUE(showsText(*model(key(1)).terminal, "done-2"));
  EXPECT_EQ(page->notifications().count(), 0);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}

// The request comes from the second tab while the first stays open, so the notice must go with the
// tab that asked and not with the whole page.
TEST_F(TabWindow, ClosingTheTabOfTheRequestClosesTheNotice) {
  QGuiApplication::clipboard()->setText("before");
  open();
  ASSERT_TRUE(opens(key(1)));
  page->addNewTerminal(A);
  ASSERT_TRUE(opens(key(2)));
  type(key(2), "printf '\\033]52;c;aGVsbG8=\\a'\n");
  ASSERT_TRUE(runner_test::spinUntil([&] { return page->notifications().count() == 1; }));
  ASSERT_TRUE(runner_test::finished(page->closeTab(key(2))));
  EXPECT_EQ(page->notifications().count(), 0);
  // The coordinator must agree with the empty list, or it would still count a notice as showing.
  EXPECT_FALSE(page->noticeCoordinator().visible);
}

}  // namespace window_test
