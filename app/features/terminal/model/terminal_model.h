// TerminalModel: one remote terminal (one shell on the peer) in one tab. It
// owns the emulator, opens and closes the remote terminal through the core,
// turns the session's "terminal_response" events into output, sends what the
// user types, and keeps the remote side told of the size. Input waits until the
// terminal is open; output waits (its last 8192 units) until the view has a
// real size.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QStringDecoder>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/call_scope.h"
#include "features/terminal/model/input_modifier_utils.h"
#include "features/terminal/model/terminal_controller.h"
#include "features/terminal/model/velmoran_terminal.h"
#include "session/session_hooks.h"

namespace app::models {

class FFI;

class TerminalModel : public QObject {
  Q_OBJECT
 public:
  static constexpr qsizetype kEarlyOutputLimit = 8192;
  static constexpr std::chrono::seconds kOpenLimit{5};
  static constexpr std::chrono::seconds kCloseLimit{3};

  TerminalModel(std::shared_ptr<FFI> session, int terminalId);
  ~TerminalModel() override;

  const QString peerId;
  const std::shared_ptr<FFI> session;
  const int terminalId;
  std::unique_ptr<VelmoranTerminal> terminal;
  std::unique_ptr<TerminalController> terminalController;

  bool opened() const { return m_opened; }
  bool disposed() const { return m_disposed; }
  bool viewReady() const { return m_viewReady; }
  qsizetype bufferedLength() const { return m_bufferedLength; }
  qsizetype pendingInputCount() const { return qsizetype(m_pendingInput.size()); }

  // Soft modifiers of a host page; unset in the desktop window.
  std::function<bool()> ctrlActive;
  std::function<void()> ctrlConsumed;
  std::function<bool()> altActive;
  std::function<void()> altConsumed;
  // Set by the page.
  std::function<void(int cols, int rows, int cellWidth, int cellHeight)> resizeObserver;
  std::function<void()> exitHook;
  std::function<void(const QString&)> clipboardWriteBlocked;
  std::function<void(const QString&)> clipboardWriteSucceeded;

  void handleTerminalResponse(const QJsonObject& event);
  QCoro::Task<void> openTerminal(bool force = false);
  // The session is ready (also after a reconnect): dialogs go, the terminal opens.
  void onReady();
  QCoro::Task<void> closeTerminal();
  void pasteText(const QString& text);
  void dispose();
  // What the session container keeps of it.
  TerminalHooks hooks();

  static int getTerminalIdFromEvt(const QJsonObject& event);
  static int getExitCodeFromEvt(const QJsonObject& event);
  static bool getSuccessFromEvt(const QJsonObject& event);

 signals:
  // Closed (by the peer or closeTerminal), or the held input went out after an open.
  void notify();

 private:
  TerminalClipboardWritePermission clipboardPermission() const;
  void handleOpened(const QJsonObject& event);
  void handleData(const QJsonObject& event);
  void handleClosed(const QJsonObject& event);
  void handleError(const QJsonObject& event);
  void writeToTerminal(const QString& text, bool suppressTerminalOutput = false);
  void writeChunk(const QString& text, bool suppress);
  void scheduleMarkViewReady();
  void markViewReady();
  void flushOutputBuffer();
  void onEmulatorResize(int cols, int rows, int cellWidth, int cellHeight);
  void handleInput(const QString& text);
  void sendInputPayload(const QString& payload);
  QCoro::Task<void> processBufferedInput();
  // Waits for `call` at most `limit`; fails with `timeoutMessage` after it.
  QCoro::Task<void> within(std::function<QCoro::Task<void>()> call, std::chrono::milliseconds limit,
                           QString timeoutMessage);

  bool m_opened = false;
  bool m_disposed = false;
  std::vector<QString> m_pendingInput;
  std::vector<QString> m_outputChunks;
  std::vector<bool> m_chunkSuppress;
  qsizetype m_bufferedLength = 0;
  bool m_viewReady = false;
  bool m_viewReadyScheduled = false;
  bool m_suppressOutgoing = false;
  bool m_replayPending = false;
  // One per terminal: a character cut between two events is whole again.
  QStringDecoder m_decoder{QStringDecoder::Utf8};
  CallScope m_scope;
};

}  // namespace app::models
