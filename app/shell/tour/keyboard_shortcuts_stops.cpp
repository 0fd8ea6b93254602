// The keyboard shortcuts settings page with bindings, and the recording dialog
// with a combination another action has and with one that is free.
#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/settings/view/page_body.h"
#include "features/settings/view/recording_dialog.h"
#include "kit/widgets/overlay.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

using namespace app::common;

// Shows the shortcuts settings page and its recording dialog over one fixed set of bindings. The
// bindings are written to the local option first, then the page is built in the stop's content.
// The recording stops go on to call the page's edit action and send a key press to the dialog it
// opens. The outcome of a press depends on the entries in kBindings, so the two must be changed
// together.
constexpr QSize kSize{900, 680};

const char* const kBindings = R"({"enabled":true,"bindings":[
  {"action":"switch_display_next","mods":["primary","alt"],"key":"arrow_right"},
  {"action":"switch_display_prev","mods":["primary","alt"],"key":"arrow_left"},
  {"action":"send_ctrl_alt_del","mods":["primary","alt"],"key":"delete"},
  {"action":"screenshot","mods":["primary","alt","shift"],"key":"s"},
  {"action":"toggle_fullscreen","mods":["primary","ctrl"],"key":"f"},
  {"action":"view_mode_original","mods":["primary","alt"],"key":"digit1"},
  {"action":"view_mode_adaptive","mods":["primary","alt"],"key":"digit2"},
  {"action":"close_tab","mods":["primary"],"key":"w"}]})";

// QCoro::waitFor blocks until the write has finished. simplified() turns the literal's line breaks
// and indents into single spaces; no string inside the JSON holds a run of spaces, so the values
// stay the same.
void storeBindings(WindowContext& ctx) {
  QCoro::waitFor(
      ctx.bind().mainSetLocalOption(QStringLiteral("keyboard-shortcuts"), QString(kBindings).simplified()));
}

// Storing comes before the constructor, so the option is already in place when the page is
// created.
DesktopKeyboardShortcutsPage* page(TourStop& stop) {
  storeBindings(stop.ctx);
  auto* column = new QVBoxLayout(stop.content);
  column->setContentsMargins(0, 0, 0, 0);
  auto* shown = new DesktopKeyboardShortcutsPage(stop.ctx, [] {});
  column->addWidget(shown);
  return shown;
}

// sendEvent delivers the event before it returns and takes no ownership, which is why it can live
// on the stack.
void press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers mods) {
  QKeyEvent down(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(target, &down);
}

// The dialog for `action`, with `key` pressed under `mods`.
void recording(TourStop& stop, const QString& action, Qt::Key key, Qt::KeyboardModifiers mods) {
  auto* body = page(stop)->body();
  (void)body->onEdit(action);
  // The search runs right after onEdit returns, without a wait. If no dialog exists by then, the
  // key press is skipped.
  if (auto* dialog = stop.content->findChild<RecordingDialog*>()) press(dialog, key, mods);
}

}  // namespace

void addKeyboardShortcutsStops(Tour& tour) {
  tour.add(QStringLiteral("keyboard-shortcuts"), QStringLiteral("settings-page"), kSize,
           [](TourStop& stop) { page(stop); });
  tour.add(QStringLiteral("keyboard-shortcuts"), QStringLiteral("recording-conflict"), kSize,
           [](TourStop& stop) {
             // close_tab holds the key w with the single modifier primary in kBindings, and this
             // stop relies on that entry.
             recording(stop, QStringLiteral("toggle_view_only"), Qt::Key_W, Qt::MetaModifier);
           });
  tour.add(
      QStringLiteral("keyboard-shortcuts"), QStringLiteral("recording-valid"), kSize, [](TourStop& stop) {
        // No entry in kBindings uses the key v.
        recording(stop, QStringLiteral("toggle_view_only"), Qt::Key_V, Qt::MetaModifier | Qt::ShiftModifier);
      });
  tour.add(QStringLiteral("keyboard-shortcuts"), QStringLiteral("recording-unsupported"), kSize,
           [](TourStop& stop) {
             recording(stop, QStringLiteral("toggle_chat"), Qt::Key_Minus, Qt::MetaModifier);
           });
}

}  // namespace app::tour
