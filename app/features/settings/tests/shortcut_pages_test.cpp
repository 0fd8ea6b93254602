// The recording dialog shows each combination with whether it can be used and
// gives the new binding; the settings page shows, records, clears and resets
// the bindings straight in the stored option, offscreen with synthetic keys.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <nlohmann/json.hpp>

#include "core/bridge/velmoran_impl.h"
#include "features/settings/view/page_body.h"
#include "features/settings/view/recording_dialog.h"
#include "kit/tests/kit.h"
#include "kit/widgets/dialog.h"

namespace app::common::kit_test {
namespace {

using json = nlohmann::ordered_json;

// A key-down and its key-up as the window delivers them, with the modifiers
// held at that moment.
void press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  // sendEvent delivers before it returns, so the event can live on the stack and a test can check
  // the dialog on the next line.
  QKeyEvent e(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(w, &e);
}
void release(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent e(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(w, &e);
}
void type(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  press(w, key, mods);
  release(w, key, mods);
}

// Runs the recording dialog as a coroutine held by the fixture. A test opens it, sends keys or
// clicks, waits for `done` and only then reads `result`, which until that moment may still hold
// the outcome of the dialog before.
class Recording : public KitWindow {
 protected:
  // Opens the dialog for `action` over the window; answered into `result`.
  RecordingDialog* open(const QString& action, const char* existing = "[]") {
    // The last dialog is gone first.
    EXPECT_TRUE(runner_test::spinUntil([&] {
      // A widget marked for deferred deletion stays a child until that event is handled, so it is
      // sent by hand. Otherwise findChild below could return the dialog of the previous row.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return !content->findChild<RecordingDialog*>();
    }));
    // Kept in the fixture and not in a local, because the coroutine goes on after this function
    // has returned and reaches them through `self`.
    bindings = shortcutBindingMapsFrom(json::parse(existing));
    done = false;
    // The fixture and the id are parameters and not captures: parameters are stored in the
    // coroutine frame, while the lambda object is a temporary that dies with this statement. The
    // task starts running at once, which is why the dialog can be looked up right after.
    task.emplace([](Recording* self, QString id) -> QCoro::Task<void> {
      self->result = co_await showRecordingDialog(
          *self->ctx, self->manager(), id, "Label of " + id, [](const QString& a) { return "Label of " + a; },
          self->bindings);
      // Set after `result`, so a test that has seen `done` can rely on the result being the one of
      // this dialog.
      self->done = true;
    }(this, action));
    auto* dialog = content->findChild<RecordingDialog*>();
    EXPECT_TRUE(dialog);
    EXPECT_TRUE(runner_test::spinUntil([&] { return dialog && dialog->hasFocus(); }));
    return dialog;
  }
  QString status(RecordingDialog* d) { return d->findChild<QLabel*>("status")->text(); }

  ShortcutBindings bindings;
  std::optional<QCoro::Task<void>> task;
  // Empty when the dialog was left with Escape or Cancel.
  std::optional<RecordingResult> result;
  bool done = false;
};

TEST_F(Recording, ShowsWhetherTheCombinationCanBeUsed) {
  const struct {
    const char* name;
    // The bindings already stored, as JSON. The order of the modifiers does not matter for a
    // match: ["shift","primary"] with "k" is found when Cmd+Shift+K is pressed.
    const char* existing;
    // Pressed one after another with no release in between, each with the modifiers held at that
    // moment.
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
    const char* combo;
    const char* status;
    const char* button;
    // A combination taken by another action can still be saved, under the button text "Replace";
    // one without a modifier or with an unsupported key cannot.
    bool canSave;
  } cases[] = {
      {"Cmd+Shift+K",
       "[]",
       {{Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier}},
       "Cmd+Shift+K",
       "Valid",
       "Save",
       true},
      {"K alone",
       "[]",
       {{Qt::Key_K, Qt::NoModifier}},
       "K",
       "A shortcut needs at least one of Cmd / Control / Option / Shift",
       "Save",
       false},
      {"Cmd+Minus",
       "[]",
       {{Qt::Key_Minus, Qt::MetaModifier}},
       "Cmd",
       "\u201c-\u201d cannot be part of a shortcut",
       "Save",
       false},
      {"modifiers alone",
       "[]",
       {{Qt::Key_Meta, Qt::MetaModifier}, {Qt::Key_Alt, Qt::MetaModifier | Qt::AltModifier}},
       "Cmd+Option",
       "Press a key with Cmd, Control, Option or Shift",
       "Save",
       false},
      {"bound to another action",
       R"([{"action":"other","mods":["shift","primary"],"key":"k"}])",
       {{Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier}},
       "Cmd+Shift+K",
       "Already bound to \u201cLabel of other\u201d",
       "Replace",
       true},
      {"bound to this action",
       R"([{"action":"mine","mods":["primary","shift"],"key":"k"}])",
       {{Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier}},
       "Cmd+Shift+K",
       "Valid",
       "Save",
       true},
      {"Control+Option+PgDn",
       "[]",
       {{Qt::Key_PageDown, Qt::ControlModifier | Qt::AltModifier}},
       "Control+Option+PgDn",
       "Valid",
       "Save",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* d = open("mine", c.existing);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->comboText(), "Press a key with Cmd, Control, Option or Shift");
    EXPECT_FALSE(d->saveButton()->isEnabled());
    // In the row of modifiers alone, Meta goes down first and Alt follows with both flags set, so
    // the text grows to "Cmd+Option" and still waits for a real key.
    for (const auto& [key, mods] : c.keys) press(d, key, mods);
    EXPECT_EQ(d->comboText(), QString::fromUtf8(c.combo));
    EXPECT_EQ(status(d), QString::fromUtf8(c.status));
    EXPECT_EQ(d->saveButton()->text(), c.button);
    EXPECT_EQ(d->saveButton()->isEnabled(), c.canSave);
    // Releasing the keys keeps what was recorded.
    for (const auto& [key, mods] : c.keys) release(d, key);
    EXPECT_EQ(d->comboText(), QString::fromUtf8(c.combo));
    type(d, Qt::Key_Escape);
    // The dialog has to end before the next row, since open() replaces the task and clears `done`.
    ASSERT_TRUE(runner_test::spinUntil([&] { return done; }));
    // Escape gives no result even in the rows where the combination could have been saved.
    EXPECT_FALSE(result);
  }
}

TEST_F(Recording, SavingGivesTheBindingAndWhatItTakesOver) {
  auto* d = open("mine", R"([{"action":"other","mods":["primary","shift"],"key":"k"}])");
  type(d, Qt::Key_K, Qt::ShiftModifier | Qt::MetaModifier);
  // Enter and Tab are keys to record, not the dialog's.
  type(d, Qt::Key_Tab, Qt::MetaModifier);
  // Tab would normally move the focus to the next widget, so keeping it shows that the dialog took
  // the key for itself.
  EXPECT_TRUE(d->hasFocus());
  EXPECT_EQ(d->comboText(), "Cmd+Tab");
  type(d, Qt::Key_Return, Qt::MetaModifier);
  EXPECT_FALSE(done);
  EXPECT_EQ(d->comboText(), "Cmd+Enter");
  // Each new combination replaces the one before. Tab and Enter were recorded in between, so the
  // first one is typed again to be the one that is saved.
  type(d, Qt::Key_K, Qt::ShiftModifier | Qt::MetaModifier);
  QTest::mouseClick(d->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(runner_test::spinUntil([&] { return done; }));
  ASSERT_TRUE(result);
  // The modifier flags carry no order of their own; the binding lists "primary" before "shift" and
  // has the key in lower case.
  EXPECT_EQ(result->binding().dump(), R"({"action":"mine","mods":["primary","shift"],"key":"k"})");
  // Names the action that held the combination, so that the caller can take its bindings away.
  EXPECT_EQ(result->clearActionId, QString("other"));

  auto* again = open("mine");
  type(again, Qt::Key_K, Qt::MetaModifier);
  // A usable combination was recorded, so it is the button and not a missing key that leaves the
  // result empty.
  QTest::mouseClick(again->cancelButton(), Qt::LeftButton);
  ASSERT_TRUE(runner_test::spinUntil([&] { return done; }));
  EXPECT_FALSE(result) << "Cancel gives nothing";
}

// Drives the whole page against the stored option. Tests write the option with store(), act
// through the widgets, and check both the rows shown and the JSON read back with stored(). Rows
// are looked up anew on each call, so no pointer is kept to a row that the page may have rebuilt.
class Page : public KitWindow {
 protected:
  // The dialog the last click opened, once it has the keyboard; closed ones go first.
  RecordingDialog* recordingDialog() {
    RecordingDialog* d = nullptr;
    EXPECT_TRUE(runner_test::spinUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      const auto all = content->findChildren<RecordingDialog*>();
      // While a closed dialog still lies beside the new one there are two matches, and the wait
      // goes on instead of picking one that may be the wrong one.
      d = all.size() == 1 ? all.front() : nullptr;
      return d && d->hasFocus();
    }));
    return d;
  }
  // Line breaks and runs of spaces become single spaces, so a test can write its JSON over several
  // lines. ASSERT_TRUE leaves only this helper, not the test that called it.
  void store(const QString& text) {
    ASSERT_TRUE(
        runner_test::finished(ctx->bind().mainSetLocalOption("keyboard-shortcuts", text.simplified())));
  }
  // Reads the option and not the page. Text that is not JSON makes parse throw, so a test stores
  // something first. The ordered JSON type keeps the members in their stored order, which the
  // comparisons of dumped text need.
  json stored() { return json::parse(ctx->bind().mainGetLocalOption("keyboard-shortcuts").toStdString()); }
  DesktopKeyboardShortcutsPage* show() {
    page = new DesktopKeyboardShortcutsPage(
        *ctx, [] {}, &manager(), content.get());
    page->resize(content->size());
    page->show();
    return page;
  }
  QWidget* row(const QString& action) {
    // isHidden asks for the row's own flag, so a row that is merely scrolled out of sight still
    // counts.
    for (auto* w : page->findChildren<QWidget*>("shortcutRow"))
      if (w->property("actionId").toString() == action && !w->isHidden()) return w;
    return nullptr;
  }
  QString binding(const QString& action) {
    QWidget* r = row(action);
    // "<no row>" keeps an action the page does not list apart from one that is listed without a
    // binding, which shows a dash.
    return r ? r->findChild<QLabel*>("binding")->text() : QString("<no row>");
  }
  bool hasClear(const QString& action) { return row(action) && row(action)->findChild<QWidget*>("clear"); }
  // Waits for the page to show what is stored.
  bool settled(const QString& action, const QString& shown) {
    // The edit reaches the option and the page later than the click, so the label is polled until
    // it has the expected text.
    return runner_test::spinUntil([&] { return binding(action) == shown; });
  }
  // Goes through the open dialogs in the order of their tags and gives the first button with this
  // text, or null while there is none, so callers poll it.
  QPushButton* dialogButtonNamed(const QString& text) {
    for (const QString& tag : manager().tags())
      if (auto* b = button(manager().dialogOf(tag), text)) return b;
    return nullptr;
  }

  DesktopKeyboardShortcutsPage* page = nullptr;
};

// Four bindings for three actions: one for toggle_mute, two for screenshot and one for
// reset_canvas, which gets no row. "pass_through" is there to show that edits leave the other
// members alone.
const char* const kStored = R"({"enabled":true,"pass_through":true,"bindings":[
    {"action":"toggle_mute","mods":["alt"],"key":"m"},
    {"action":"screenshot","mods":["primary","shift"],"key":"s"},
    {"action":"screenshot","mods":["ctrl"],"key":"p"},
    {"action":"reset_canvas","mods":["alt"],"key":"r"}]})";

TEST_F(Page, ShowsEveryActionOfThisPlatformWithItsFirstBinding) {
  store(kStored);
  show();
  // Counts the listed actions, bound or not; the stored text has only four bindings.
  EXPECT_EQ(page->findChildren<QWidget*>("shortcutRow").size(), 54);
  EXPECT_FALSE(row("reset_canvas"));
  EXPECT_EQ(binding("toggle_mute"), "Option+M");
  EXPECT_EQ(binding("screenshot"), "Cmd+Shift+S") << "the first of two";
  EXPECT_EQ(binding("close_tab"), "\u2014");
  EXPECT_TRUE(hasClear("toggle_mute"));
  EXPECT_FALSE(hasClear("close_tab"));

  store(R"({"enabled":false,"bindings":[]})");
  // The option was changed without the page taking part, so the rebuild is asked for by hand.
  page->body()->build();
  EXPECT_TRUE(page->findChildren<QWidget*>("shortcutRow").isEmpty()) << "off: the description alone";
  EXPECT_TRUE(page->findChild<QLabel*>("description")->isVisible());
}

TEST_F(Page, ClearingAndTakingOverChangeOnlyThoseBindings) {
  store(kStored);
  show();
  QTest::mouseClick(static_cast<QAbstractButton*>(row("toggle_mute")->findChild<QWidget*>("clear")),
                    Qt::LeftButton);
  ASSERT_TRUE(settled("toggle_mute", "\u2014"));
  EXPECT_FALSE(hasClear("toggle_mute"));
  // Four bindings less the one of toggle_mute: two of screenshot and one of reset_canvas stay.
  EXPECT_EQ(stored()["bindings"].size(), 3u);
  EXPECT_EQ(stored()["pass_through"], true) << "other members stay";

  // Recording for close_tab the combination of screenshot, then Replace.
  QTest::mouseClick(static_cast<QAbstractButton*>(row("close_tab")->findChild<QWidget*>("edit")),
                    Qt::LeftButton);
  RecordingDialog* d = recordingDialog();
  ASSERT_TRUE(d);
  type(d, Qt::Key_S, Qt::MetaModifier | Qt::ShiftModifier);
  EXPECT_EQ(d->saveButton()->text(), "Replace");
  QTest::mouseClick(d->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(settled("close_tab", "Cmd+Shift+S"));
  EXPECT_EQ(binding("screenshot"), "\u2014") << "both of its bindings went";
  // Replace drops both screenshot entries, "s" and "p", though only the first clashed, and adds
  // the new one at the end. The binding of reset_canvas is kept although the page has no row for
  // it.
  EXPECT_EQ(
      stored()["bindings"].dump(),
      R"([{"action":"reset_canvas","mods":["alt"],"key":"r"},{"action":"close_tab","mods":["primary","shift"],"key":"s"}])");

  // A cancelled recording changes nothing.
  const std::string before = stored().dump();
  ASSERT_TRUE(runner_test::spinUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !content->findChild<RecordingDialog*>();
  }));
  QTest::mouseClick(static_cast<QAbstractButton*>(row("toggle_mute")->findChild<QWidget*>("edit")),
                    Qt::LeftButton);
  // The single = is meant: it stores the new dialog and checks that it is not null.
  ASSERT_TRUE(d = recordingDialog());
  type(d, Qt::Key_Q, Qt::MetaModifier);
  type(d, Qt::Key_Escape);
  ASSERT_TRUE(runner_test::spinUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !content->findChild<RecordingDialog*>();
  }));
  // Lets work that is still queued run first, so that a write made in spite of the cancel would
  // show in the comparison.
  runner_test::drain();
  EXPECT_EQ(stored().dump(), before);
}

TEST_F(Page, ResetAsksFirstAndKeepsTheSwitches) {
  store(
      R"({"enabled":false,"pass_through":true,"bindings":[{"action":"toggle_mute","mods":["alt"],"key":"m"}]})");
  show();
  // Cancel first: nothing changes.
  QTest::mouseClick(page->resetButton(), Qt::LeftButton);
  QPushButton* cancel = nullptr;
  ASSERT_TRUE(runner_test::spinUntil([&] { return (cancel = dialogButtonNamed("Cancel")) != nullptr; }));
  QTest::mouseClick(cancel, Qt::LeftButton);
  // Nothing is expected to change, so there is no state to wait for; the queue is emptied before
  // the count is checked.
  runner_test::drain();
  EXPECT_EQ(stored()["bindings"].size(), 1u);

  // With shortcuts off the page shows no rows, but the reset still replaces the bindings.
  QTest::mouseClick(page->resetButton(), Qt::LeftButton);
  QPushButton* ok = nullptr;
  ASSERT_TRUE(runner_test::spinUntil([&] { return (ok = dialogButtonNamed("OK")) != nullptr; }));
  QTest::mouseClick(ok, Qt::LeftButton);
  // No rows are shown that could be watched, so the wait is for the stored count to leave 1, the
  // single binding put in above.
  ASSERT_TRUE(runner_test::spinUntil([&] { return stored()["bindings"].size() != 1; }));
  const json after = stored();
  EXPECT_EQ(after["enabled"], false);
  EXPECT_EQ(after["pass_through"], true);
  QStringList actions;
  for (const auto& b : after["bindings"]) actions << QString::fromStdString(b["action"].get<std::string>());
  EXPECT_FALSE(actions.isEmpty());
  EXPECT_FALSE(actions.contains("send_ctrl_alt_del"));
  EXPECT_FALSE(actions.contains("reset_canvas"));
}

TEST_F(Page, ABrokenOptionReadsAsOffAndTheFirstEditWritesAFreshObject) {
  // Valid JSON of the wrong shape: parsing succeeds, and it is the missing object that makes the
  // page read it as off.
  store(R"(["not", "an", "object"])");
  show();
  EXPECT_TRUE(page->findChildren<QWidget*>("shortcutRow").isEmpty());
  // Called directly, as there is no row with a clear button to click.
  EXPECT_TRUE(runner_test::finished(page->body()->onClear("toggle_mute")));
  EXPECT_EQ(stored().dump(), R"({"enabled":false,"bindings":[]})");
}

}  // namespace
}  // namespace app::common::kit_test
