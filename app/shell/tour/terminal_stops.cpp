// The terminal window: two tabs with coloured output and a selection, a
// full-screen program, the wait for the first connection, the clipboard
// notice asking and not asking, and a tab's menu.
#include <dlfcn.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <stdexcept>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/terminal/model/terminal_model.h"
#include "features/terminal/view/terminal_page.h"
#include "features/terminal/view/terminal_tab_page.h"
#include "kit/tab_controller.h"
#include "kit/widgets/overlay.h"
#include "kit/widgets/popup_menu.h"
#include "shell/screens/desktop_terminal_screen.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

// The computer in all stops of this window. Tab keys are made from it and the terminal's number.
const QString kPeer = QStringLiteral("123456789");

// Handles what is already queued. A round returns early when nothing is pending, so this is no
// fixed delay; to wait for a reply, use waitFor().
void settle(int rounds = 10) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Throws with the given text after 10 seconds, so the code after a call can rely on the condition.
void waitFor(const std::function<bool()>& done, const char* what) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 10000) throw std::runtime_error(what);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

// Puts a newline after each line, the last one included, so a search can ask for text that stands
// at the end of a line.
QString screen(const models::VelmoranTerminal& t) {
  QString out;
  for (int i = 0; i < t.lineCount(); ++i) out += t.lineText(i) + QLatin1Char('\n');
  return out;
}

desktop::DesktopTerminalScreen* terminalWindow(TourStop& stop) {
  auto* window = new desktop::DesktopTerminalScreen(
      stop.ctx, QJsonObject{{"windowId", 1}, {"id", kPeer}, {"password", "glimmer"}}, stop.content);
  stop.ctx.dialogManager().setOverlayHost(stop.content);
  // No layout manages the window here, so it gets the content's size once and would not follow a
  // later change.
  window->resize(stop.content->size());
  window->show();
  return window;
}

desktop::TerminalPage& openTab(desktop::TerminalTabPage& tabs, int id) {
  // Number 1 gives 123456789_1. This opens nothing: it waits until a tab with that key exists and
  // its terminal is open, testing for the page first because there may be none yet.
  const QString key = kPeer + QLatin1Char('_') + QString::number(id);
  waitFor([&] { return tabs.pageOf(key) && tabs.pageOf(key)->model().opened(); },
          "the terminal did not open");
  return *tabs.pageOf(key);
}

// Runs a command in the shell and waits for what it prints.
void run(desktop::TerminalPage& page, const QString& command, const QString& shows) {
  page.model().terminal->textInput(command + QLatin1Char('\n'));
  waitFor([&] { return screen(*page.model().terminal).contains(shows); }, "no output from the shell");
  // Lets what follows the matched text arrive and be drawn.
  settle();
}

// The backslashes are doubled so that the shell's printf interprets them, not the compiler. There
// \033 is the escape character, \342\224\200 the three UTF-8 bytes of a horizontal line, and %% a
// single percent sign.
const QString kColours = QStringLiteral(
    "clear; printf '\\033[1;32manna@studio-mac\\033[0m:\\033[1;34m~/projects\\033[0m$ ls --color\\n"
    "\\033[1;34mbuild\\033[0m  \\033[1;34msrc\\033[0m  \\033[32mdeploy.sh\\033[0m  README.md  "
    "\\033[31mcore.dump\\033[0m\\n\\033[33mwarning:\\033[0m disk 81%% full \\342\\224\\200 "
    "\\033[7m /dev/disk3 \\033[0m\\n'");

// Answers of the stand-in core in place of its own, for as long as `owner` lives.
void answerWhile(QObject* owner, const QJsonObject& answers) {
  using Configure = bool (*)(const char*);
  // Looked up at run time, so the program also links and runs with a core that lacks the function;
  // the answers are then left alone.
  auto configure = reinterpret_cast<Configure>(dlsym(RTLD_DEFAULT, "standin_configure"));
  if (!configure) return;
  configure(QJsonDocument(QJsonObject{{"answers", answers}}).toJson(QJsonDocument::Compact).constData());
  QJsonObject back;
  // Undoing means sending null for the same keys, so other settings are untouched. The text is
  // built now and copied into the handler, because the caller's object is gone by the time the
  // owner is destroyed.
  for (auto it = answers.begin(); it != answers.end(); ++it) back.insert(it.key(), QJsonValue::Null);
  const QByteArray undo = QJsonDocument(QJsonObject{{"answers", back}}).toJson(QJsonDocument::Compact);
  QObject::connect(owner, &QObject::destroyed, [configure, undo] { configure(undo.constData()); });
}

void clearClipboardOption(TourStop& stop, const QString& value) {
  // The task is kept in a variable and not awaited; settle() turns the event loop so that it can
  // proceed.
  QCoro::Task<void> saving =
      stop.ctx.bind().mainSetLocalOption(QStringLiteral("allow-terminal-clipboard-write"), value);
  settle();
}

}  // namespace

void addTerminalStops(Tour& tour) {
  tour.add(QStringLiteral("terminal-window"), QStringLiteral("two-tabs"), {1000, 600}, [](TourStop& stop) {
    auto& tabs = terminalWindow(stop)->tabPage();
    desktop::TerminalPage& first = openTab(tabs, 1);
    run(first, kColours, QStringLiteral("/dev/disk3"));
    tabs.addNewTerminal(kPeer);
    openTab(tabs, 2);
    // Back to the first tab, whose output is selected below. The second tab only has to exist.
    tabs.controller().jumpTo(0);
    models::TerminalModel& m = first.model();
    // The line is found by its beginning, not by a fixed row. On it README.md takes columns 23 to
    // 31, so a selection ending at 25 stops inside that name.
    for (int i = 0; i < m.terminal->lineCount(); ++i)
      if (m.terminal->lineText(i).startsWith(QStringLiteral("build")))
        m.terminalController->setSelection({i, 0}, {i, 25});
    settle();
  });
  tour.add(QStringLiteral("terminal-window"), QStringLiteral("full-screen"), {1000, 600}, [](TourStop& stop) {
    auto& tabs = terminalWindow(stop)->tabPage();
    desktop::TerminalPage& page = openTab(tabs, 1);
    run(page,
        QStringLiteral(
            "clear; printf '\\033[?1049h\\033[2J\\033[H\\033[7m  top - 10:15:02 up 3 days, load average: "
            "0.42  "
            "\\033[0m\\n\\n  PID USER   %%CPU COMMAND\\n  812 anna    12.0 \\033[1mVelmoran\\033[0m\\n  "
            "901 anna     3.1 zsh\\n\\033[30;1H\\033[7m q quit  h help \\033[0m'; echo"),
        QStringLiteral("q quit"));
    // The text alone would not prove the switch. The command sends ?1049h, which asks for the
    // alternate buffer, and no ?1049l, so the terminal stays in it for the shot.
    waitFor([&] { return page.model().terminal->isUsingAltBuffer(); }, "no full-screen program");
  });
  tour.add(QStringLiteral("terminal-window"), QStringLiteral("connecting"), {1000, 600}, [](TourStop& stop) {
    // The computer does not answer until the shot is taken.
    auto* holder = new QObject;
    // The holder has no parent, so stop.keep alone decides when it is destroyed, and with it when
    // the core's own answer comes back.
    stop.keep = std::shared_ptr<QObject>(holder);
    // Must come before the window is made, since opening it starts the session this answer is for.
    answerWhile(holder, QJsonObject{{"session_start", QJsonObject{{"posts", QJsonArray()}}}});
    terminalWindow(stop);
    settle();
  });
  for (const bool asking : {true, false}) {
    tour.add(QStringLiteral("terminal-window"),
             asking ? QStringLiteral("clipboard-asking") : QStringLiteral("clipboard-copy"), {1000, 600},
             [asking](TourStop& stop) {
               // An empty value gives the notice that asks, Y the one that does not. It is set
               // before the window opens.
               clearClipboardOption(stop, asking ? QString() : QStringLiteral("Y"));
               auto& tabs = terminalWindow(stop)->tabPage();
               desktop::TerminalPage& page = openTab(tabs, 1);
               // The newline in the expected text matters: in the typed command a quote follows
               // these words, so only the printed line matches.
               run(page, QStringLiteral("echo 'copied by the program'"),
                   QStringLiteral("copied by the program\n"));
               // As a write the system refused would be: the notice offers the text.
               tabs.handleClipboardWriteBlocked({kPeer, kPeer + QStringLiteral("_1"), 1},
                                                QStringLiteral("copied by the program"));
               settle();
               // The option is kept by the core and not by this window, so it is emptied again
               // lest it carry over into later stops.
               clearClipboardOption(stop, QString());
             });
  }
  tour.add(QStringLiteral("terminal-window"), QStringLiteral("tab-menu"), {1000, 600}, [](TourStop& stop) {
    auto& tabs = terminalWindow(stop)->tabPage();
    openTab(tabs, 1);
    const QPoint at(60, 28);
    // Both corners of the rectangle are the same point, which in Qt makes it one pixel wide and
    // high, so the menu is placed at that point.
    common::showMenu(stop.ctx, stop.content, tabs.menuOf(kPeer), QRect(at, at));
    settle();
  });
}

}  // namespace app::tour
