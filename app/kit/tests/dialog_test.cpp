// The dialog manager's rules, the dialog frame's keys and the ready-made dialogs.
#include "kit/widgets/dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "kit/tests/kit.h"
#include "kit/widgets/overlay.h"

namespace app::common {
namespace {

using kit_test::KitWindow;
using Result = OverlayDialogManager::Result;

// A dialog whose outcome the test can read and whose own close it can call.
struct Shown {
  // Runs scripts of showing and closing against an OverlayDialogManager, then checks the dialog
  // frame's keys, the ready-made dialogs and the countdown buttons. Dialogs::show passes a builder
  // to the manager and keeps the close function and the widget it sees; record awaits the dialog's
  // task and stores how it ended in a shared outcome. That outcome arrives through a coroutine, so
  // cases drain or spin the event loop before reading it. Untagged dialogs are found by counted
  // tags, which makes the order of showing matter.
  std::shared_ptr<std::optional<Result>> outcome = std::make_shared<std::optional<Result>>();
  OverlayDialogManager::Close close;
  // Turns null when the manager deletes the widget, so it can still be asked about after the
  // dialog has closed.
  QPointer<QWidget> widget;
  QCoro::Task<> task;
};

// Both parameters are taken by value and so live in the coroutine's frame; references could dangle
// while it waits for the dialog to end. The outer optional stays empty until the task completes,
// and the inner one is empty when the dialog ended without a result.
QCoro::Task<> record(QCoro::Task<Result> task, std::shared_ptr<std::optional<Result>> out) {
  *out = co_await std::move(task);
}

class Dialogs : public KitWindow {
 public:
  // A manager of its own per case, else the window's.
  std::unique_ptr<OverlayDialogManager> fresh;
  // Hides the base method of the same name, which is not virtual: only calls made through Dialogs
  // see the fresh manager, and helpers that go through the context still reach the window's.
  OverlayDialogManager& manager() { return fresh ? *fresh : KitWindow::manager(); }

  std::shared_ptr<Shown> show(std::optional<QString> tag, bool clickMaskDismiss = false) {
    auto shown = std::make_shared<Shown>();
    auto task = manager().show(
        [shown](const OverlayDialogManager::Close& close) {
          // Callers read the widget straight after show returns, so the builder has to run before
          // the manager hands back its task.
          shown->close = close;
          auto* w = new QLabel(QStringLiteral("a dialog"));
          // Far smaller than the 800 by 600 content, which leaves the mask free at (5, 5) for the
          // clicks outside the dialog.
          w->setFixedSize(200, 100);
          shown->widget = w;
          return w;
        },
        {.tag = tag, .clickMaskDismiss = clickMaskDismiss});
    shown->task = record(std::move(task), shown->outcome);
    return shown;
  }
  static bool onScreen(const std::shared_ptr<Shown>& s) { return s->widget && s->widget->isVisible(); }
};

TEST_F(Dialogs, ManagerRules) {
  // Each script runs on a fresh manager; what stays open and how each dialog
  // ended is checked afterwards. "closed" is a completion with no result.
  struct Case {
    const char* name;
    std::function<void(Dialogs&, std::vector<std::shared_ptr<Shown>>&)> script;
    QStringList tags;
    std::vector<const char*> ends;  // per dialog: "open", "closed" or a result
    std::vector<bool> visible;
  };
  const Case cases[] = {
      {"untagged dialogs count from 0",
       [](Dialogs& t, auto& d) {
         // No tag is given, so the manager numbers the dialogs itself: "0", then "1".
         d.push_back(t.show({}));
         d.push_back(t.show({}));
       },
       {"0", "1"},
       {"open", "open"},
       {true, true}},
      {"close by tag",
       [](Dialogs& t, auto& d) {
         d.push_back(t.show("a"));
         d.push_back(t.show("b"));
         t.manager().dismissByTag("a");
         // An unknown tag is ignored and leaves "b" open.
         t.manager().dismissByTag("unknown");
       },
       {"b"},
       {"closed", "open"},
       {false, true}},
      {"a tag shown again takes over; the first stays on screen",
       [](Dialogs& t, auto& d) {
         d.push_back(t.show("x"));
         d.push_back(t.show("x"));
         // The tag now belongs to the second dialog, so only that one closes; the first has lost
         // its entry in tags() but is still waiting for an outcome.
         t.manager().dismissByTag("x");
       },
       {},
       {"open", "closed"},
       {true, false}},
      {"the replaced dialog still closes through its own close",
       [](Dialogs& t, auto& d) {
         d.push_back(t.show("x"));
         d.push_back(t.show("x"));
         // Reaches only dialogs that still own a tag. The replaced one survives it and ends with 7
         // through the close function its builder was given.
         t.manager().dismissAll();
         d[0]->close(QVariant(7));
       },
       {},
       {"7", "closed"},
       {false, false}},
      {"close all",
       [](Dialogs& t, auto& d) {
         d.push_back(t.show("a"));
         d.push_back(t.show({}));
         t.manager().dismissAll();
       },
       {},
       {"closed", "closed"},
       {false, false}},
      {"closing twice completes once",
       [](Dialogs& t, auto& d) {
         d.push_back(t.show("a"));
         d[0]->close(QVariant(1));
         // The first close settles the outcome at 1; neither this value nor the later dismissal by
         // tag may replace it.
         d[0]->close(QVariant(2));
         t.manager().dismissByTag("a");
       },
       {},
       {"1"},
       {false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new manager starts its count at 0 again and knows no earlier tags, so the cases do not
    // depend on their order.
    fresh = std::make_unique<OverlayDialogManager>(*ctx, content.get());
    std::vector<std::shared_ptr<Shown>> dialogs;
    c.script(*this, dialogs);
    // Lets the waiting record tasks resume and store their outcomes before these are read.
    runner_test::drain();
    EXPECT_EQ(manager().tags(), c.tags);
    for (size_t i = 0; i < dialogs.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& outcome = *dialogs[i]->outcome;
      // The order of the tests matters: an empty outer optional means still open, an empty inner
      // one means closed without a result, and only then is there a value to turn into text, such
      // as QVariant(7) into "7".
      const std::string end = !outcome ? "open" : !*outcome ? "closed" : (*outcome)->toString().toStdString();
      EXPECT_EQ(end, c.ends[i]);
      EXPECT_EQ(onScreen(dialogs[i]), c.visible[i]);
    }
  }
}

TEST_F(Dialogs, LoadingDialogsCancelTogether) {
  int cancelled = 0;
  // Returns the tag the manager chose, which is the handle for finding or closing this dialog
  // later.
  const QString first = manager().showLoading(QStringLiteral("Connecting..."), [&] { ++cancelled; });
  const QString second = manager().showLoading(QStringLiteral("Waiting"));
  EXPECT_NE(first, second);
  QWidget* dialog = manager().dialogOf(first);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->findChild<QLabel*>()->text() == "Connecting...");
  QTest::mouseClick(button(dialog, "Cancel"), Qt::LeftButton);
  // Cancelling the first dialog takes the second one away too, and the one cancel action given
  // runs once.
  EXPECT_TRUE(manager().tags().isEmpty());
  EXPECT_EQ(cancelled, 1);

  // Escape cancels too; closing by its tag does not run the cancel action.
  const QString third = manager().showLoading(QStringLiteral("Connecting..."), [&] { ++cancelled; });
  QTest::keyClick(manager().dialogOf(third), Qt::Key_Escape);
  EXPECT_EQ(cancelled, 2);
  const QString fourth = manager().showLoading(QStringLiteral("Connecting..."), [&] { ++cancelled; });
  manager().dismissByTag(fourth);
  EXPECT_EQ(cancelled, 2);
  EXPECT_TRUE(manager().tags().isEmpty());
}

TEST_F(Dialogs, MaskClickClosesOnlyWhenAskedAndNeverInside) {
  auto kept = show("kept");
  // The mask is the dialog's direct parent, so click positions on it share coordinates with the
  // dialog's geometry.
  QWidget* mask = kept->widget->parentWidget();
  QTest::mouseClick(mask, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(manager().existing("kept"));
  manager().dismissAll();

  auto dismissable = show("d", true);
  mask = dismissable->widget->parentWidget();
  // Sent to the mask itself at a point the dialog covers, so the mask has to compare the position
  // with the dialog's geometry.
  QTest::mouseClick(mask, Qt::LeftButton, {}, dismissable->widget->geometry().center());
  // A plain label ignores mouse presses, so Qt passes this one on to the mask: the second way an
  // inside click can arrive there.
  QTest::mouseClick(dismissable->widget, Qt::LeftButton);
  EXPECT_TRUE(manager().existing("d")) << "a click inside the dialog never closes it";
  QTest::mouseClick(mask, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(manager().existing("d"));
  EXPECT_TRUE(runner_test::spinUntil([&] { return dismissable->outcome->has_value(); }));
}

TEST_F(Dialogs, ShowingWithoutAnOverlayShowsNothing) {
  // With no host the task must still complete, with an empty result; otherwise a caller awaiting
  // the dialog would hang.
  manager().setOverlayHost(nullptr);
  auto result = runner_test::await(
      manager().show([](const OverlayDialogManager::Close&) { return new QWidget; }, {.tag = "t"}));
  ASSERT_TRUE(result.has_value());
  // The outer optional says that the wait ended, the inner one that the dialog gave no value.
  EXPECT_FALSE(result->has_value());
  EXPECT_FALSE(manager().existing("t"));
}

TEST_F(Dialogs, EnterSubmitsUntilTabMovesTheFocus) {
  int submitted = 0, cancelled = 0, pressed = 0;
  CustomAlertDialog* dialog = nullptr;
  (void)manager().show([&](const OverlayDialogManager::Close&) {
    CustomAlertDialog::Options o;
    o.content = new QLabel("body");
    o.actions = {dialogButton(*ctx, "Cancel", [&] { ++cancelled; }, {{}, true}),
                 dialogButton(*ctx, "Other", [&] { ++pressed; })};
    o.onSubmit = [&] { ++submitted; };
    dialog = new CustomAlertDialog(*ctx, std::move(o));
    return dialog;
  });
  // The dialog has to be up before it gets keys.
  runner_test::drain();
  QTest::keyClick(dialog, Qt::Key_Return);
  EXPECT_EQ(submitted, 1);
  QTest::keyClick(dialog, Qt::Key_Escape);  // no onCancel: consumed, nothing runs
  EXPECT_EQ(cancelled, 0);

  // Tab moves the focus to the first action and also switches what Enter does, which tabPressed
  // reports.
  QTest::keyClick(dialog, Qt::Key_Tab);
  EXPECT_TRUE(dialog->tabPressed());
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(qobject_cast<QPushButton*>(focused)->text(), "Cancel");
  // The key goes to the focused button, as a real one would. Enter now runs Cancel, so cancelled
  // rises to 1 while submitted stays at 1.
  QTest::keyClick(focused, Qt::Key_Return);
  EXPECT_EQ(submitted, 1) << "after a Tab Enter goes to the focused button";
  EXPECT_EQ(cancelled, 1);
}

TEST_F(Dialogs, ReadyMadeDialogs) {
  // Rename: the trimmed name, after the validator agrees.
  QStringList names;
  renameDialog(
      *ctx, "old", [&](QString name) { names << name; }, {},
      [](const QString& name) -> std::optional<QString> {
        if (name.isEmpty()) return QStringLiteral("empty");
        return std::nullopt;
      });
  // These helpers use the window's manager and its counted tags: rename is "0", the confirmation
  // "1" and the deletion "2". Another untagged dialog shown in between would shift the later ones.
  QWidget* dialog = manager().dialogOf("0");
  ASSERT_NE(dialog, nullptr);
  auto* field = dialog->findChild<QLineEdit*>();
  EXPECT_EQ(field->text(), "old");
  // Three spaces trim to an empty name, which the validator rejects, so the callback must not run.
  field->setText("   ");
  QTest::keyClick(dialog, Qt::Key_Return);
  EXPECT_TRUE(names.isEmpty());
  EXPECT_TRUE(manager().existing("0")) << "a rejected name leaves the dialog open";
  field->setText("  new name ");
  QTest::keyClick(dialog, Qt::Key_Return);
  EXPECT_EQ(names, QStringList{"new name"});
  EXPECT_FALSE(manager().existing("0"));

  // Plain confirmation: closes first, then acts.
  bool closedBeforeAction = false;
  // The flag is worked out inside the action, so it turns true only if tag "1" is already gone
  // when the action runs.
  CommonConfirmDialog(*ctx, manager(), "Sure?", [&] { closedBeforeAction = !manager().existing("1"); });
  EXPECT_EQ(buttonTexts(manager().dialogOf("1")), (QStringList{"Cancel", "OK"}));
  QTest::mouseClick(button(manager().dialogOf("1"), "OK"), Qt::LeftButton);
  EXPECT_TRUE(closedBeforeAction);

  // Delete confirmation: a failing action leaves it open.
  bool fail = true;
  deleteConfirmDialog(
      *ctx,
      [&]() -> QCoro::Task<> {
        // Read through a reference at each attempt, so the same open dialog fails first and
        // succeeds once fail is cleared.
        if (fail) throw std::runtime_error("refused");
        co_return;
      },
      "Delete this?");
  QTest::keyClick(manager().dialogOf("2"), Qt::Key_Return);
  runner_test::drain();
  EXPECT_TRUE(manager().existing("2"));
  fail = false;
  QTest::keyClick(manager().dialogOf("2"), Qt::Key_Return);
  // Closing follows the awaited action, so it may need turns of the event loop.
  EXPECT_TRUE(runner_test::spinUntil([&] { return !manager().existing("2"); }));
}

TEST_F(Dialogs, PasswordFieldDefaultsAndEye) {
  PasswordWidget password(*ctx, false);
  const auto labels = password.findChildren<QLabel*>();
  ASSERT_FALSE(labels.isEmpty());
  EXPECT_EQ(labels[0]->text(), "Password");
  EXPECT_EQ(password.field()->placeholderText(), "Enter your password");
  EXPECT_EQ(password.field()->echoMode(), QLineEdit::Password);
  password.toggleVisible();
  EXPECT_EQ(password.field()->echoMode(), QLineEdit::Normal);
}

TEST_F(Dialogs, CountDownShowsEachSecondThenPressesItself) {
  int pressed = 0;
  CountDownButton button(
      *ctx, "OK", [&] { ++pressed; }, 3, true);
  QStringList shown{button.text()};
  for (int second = 0; second < 3; ++second) {
    // Fires the timer's signal directly, so each tick is immediate and no real second passes.
    QMetaObject::invokeMethod(button.findChild<QTimer*>(), "timeout", Qt::DirectConnection);
    shown << button.text();
  }
  // The starting text plus one per tick: 3, then 2, 1 and 0. Showing 0 does not press yet; the
  // fourth tick does.
  EXPECT_EQ(shown, (QStringList{"OK (3s)", "OK (2s)", "OK (1s)", "OK (0s)"}));
  EXPECT_EQ(pressed, 0);
  QMetaObject::invokeMethod(button.findChild<QTimer*>(), "timeout", Qt::DirectConnection);
  EXPECT_EQ(pressed, 1) << "one tick after showing 0";

  TestCountDownButton test(
      *ctx, "Test", [&] { ++pressed; }, 5);
  test.click();
  EXPECT_FALSE(test.isEnabled());
  EXPECT_EQ(test.text(), "5 s");
  for (int second = 0; second < 6; ++second)
    QMetaObject::invokeMethod(test.findChild<QTimer*>(), "timeout", Qt::DirectConnection);
  EXPECT_TRUE(test.isEnabled());
  EXPECT_EQ(test.text(), "Test");
  // One press from the first button and one from this one: the end of the count does not run the
  // action again.
  EXPECT_EQ(pressed, 2);
}

}  // namespace
}  // namespace app::common
