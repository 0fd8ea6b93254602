/*
 * Gives session tests a private home folder, a booted window and a session whose dialogs, picture
 * and input are replaced by recorders. SessionWindow has to exist first, since Session builds its
 * FFI on that window's context and registers peer states in its container. The three recorders
 * write to one shared log, so a test sees their calls in the order they happened. Tests push work
 * in through start and event, then read the log or the calls the core received.
 */
#include "session/tests/session/session_support.h"

#include <QDir>
#include <QtGlobal>
#include <cstdlib>
#include <mutex>

#include "session/peer_states.h"

namespace session_test {

namespace {

// Guards captured, since Qt runs the handler on whichever thread logs the message.
std::mutex logMutex;
QStringList captured;
QtMessageHandler previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg) {
    std::lock_guard lock(logMutex);
    captured.push_back(message);
  }
  // Passed on after the lock is released, so warnings still reach the usual output without holding
  // up a reader.
  if (previous) previous(type, context, message);
}

// The stand-in keeps peers in the home folder; each test program has its own.
// Removed at exit: every test runs as a process of its own, so thousands pile up otherwise.
struct Home {
  // mkdtemp overwrites the trailing X characters in place, so path holds the real folder name
  // afterwards, for HOME and for the removal.
  std::string path = (QDir::tempPath() + "/session-test-home-XXXXXX").toStdString();
  Home() {
    if (::mkdtemp(path.data()) != nullptr) ::setenv("HOME", path.c_str(), 1);
    ::unsetenv("GLIMMERSTEAD_STANDIN_FIXTURE");
  }
  ~Home() { QDir(QString::fromStdString(path)).removeRecursively(); }
} home;

}  // namespace

// Keep one capture alive at a time: the list and the previous handler are shared by the program,
// and a new capture empties the list.
LogCapture::LogCapture() {
  std::lock_guard lock(logMutex);
  captured.clear();
  previous = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture() {
  qInstallMessageHandler(previous);
}

QStringList LogCapture::warnings() const {
  std::lock_guard lock(logMutex);
  return captured;
}

SessionWindow::SessionWindow(int windowId) : ctx(windowId) {
  runner_test::ensureApp();
  // The fake clock and the window type are set before the binding opens and the global models are
  // built.
  ctx.setClock(clock);
  ctx.boot().windowDesktopType = app::DesktopType::remote;
  EXPECT_TRUE(runner_test::finished(ctx.platformFFI().init("remote")));
  app::initGlobalFFI(ctx);
}

Session::Session(SessionWindow& w, const QString& peer) : window(w), peerId(peer) {
  ffi = std::make_shared<FFI>(window.ctx);
  auto recordingUi = std::make_unique<RecordingUi>(log);
  auto recordingPicture = std::make_unique<RecordingPicture>(log);
  auto recordingInput = std::make_unique<RecordingInput>(log);
  // These plain pointers are taken before ownership moves to ffi, and are valid only while ffi
  // keeps the recorders.
  ui = recordingUi.get();
  picture = recordingPicture.get();
  input = recordingInput.get();
  ffi->setUi(std::move(recordingUi));
  ffi->setPictureHooks(std::move(recordingPicture));
  ffi->setInputHooks(std::move(recordingInput));
  app::models::initSharedStates(window.ctx.container(), peerId);
  app::models::ConnectionTypeState::init(window.ctx.container(), peerId);
}

void Session::start(app::models::StartOptions options, bool untilConnected) {
  ffi->start(peerId, std::move(options));
  ffi->ffiModel->updateEventListener(ffi->sessionId, peerId);
  if (untilConnected) {
    // A frame alone is not enough: peer info must have arrived and the wait for the first image
    // must be over. On failure the log shows how far it got.
    EXPECT_TRUE(runner_test::spinUntil([&] {
      return picture->frames > 0 && ffi->ffiModel->peerInfo->isSet && !ffi->ffiModel->waitingForFirstImage();
    })) << log->join("\n").toStdString();
  }
}

void Session::event(const nlohmann::json& e) {
  app::generated_bridge::EventToUI item{
      app::generated_bridge::EventToUI::Event{QString::fromStdString(e.dump())}};
  EXPECT_TRUE(runner_test::finished(ffi->handleItem(std::move(item))));
}

// Lines already logged count, so clear the log first when waiting for a repeat.
bool Session::waitFor(const QString& line) {
  return runner_test::spinUntil([&] { return log->contains(line); });
}

std::vector<nlohmann::json> calls(const std::string& op) {
  char* text = standin_call_log();
  const auto log = nlohmann::json::parse(text);
  // The text belongs to the caller and is freed once parsed; the result keeps the arguments in log
  // order.
  standin_free_text(text);
  std::vector<nlohmann::json> out;
  for (const auto& call : log)
    if (call["op"] == op) out.push_back(call["args"]);
  return out;
}

}  // namespace session_test
