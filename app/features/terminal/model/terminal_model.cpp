/*
 * Moves text between the session's events and one emulator. An opened event lets input through,
 * sends what was held and asks the window to restore kept terminals; data events are decoded and
 * then written or held. Emulator output and resizes go back to the peer in coroutines started on
 * m_scope, which dispose() cancels. Two separate gates order the work: m_opened holds back input,
 * m_viewReady holds back output. Session calls that fail are logged here and do not reach the page
 * as exceptions.
 */
#include "features/terminal/model/terminal_model.h"

#include <window_port/window_port.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <stdexcept>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/terminal/log.h"
#include "session/ffi_model.h"
#include "session/model.h"

namespace app::models {

namespace {

constexpr const char* kLog = "[TerminalModel]";
// Compared with the whole message of an opened event: an exact match counts as a pending replay
// even when the event has no replay_terminal_output flag.
const QString kReconnectMarker = QStringLiteral("Reconnected to existing terminal with pending output");
// A peer may keep many terminals; at most this many tabs come back from one answer.
constexpr int kMaxRestoredTerminals = 32;

void modelLog(const QString& text) {
  qCInfo(lcTerminal).noquote() << QStringLiteral("[TerminalModel] ") + text;
}

QString errorText(const std::exception& e) {
  return QString::fromUtf8(e.what());
}

// An integer member: an integer, or a numeric text; 0 (logged) otherwise.
int intMember(const QJsonObject& event, const QString& key) {
  const QJsonValue v = event.value(key);
  // Zero also stands for a missing member, so an event without terminal_id is taken as id 0 and
  // dropped by a model with another id.
  if (v.isUndefined()) {
    modelLog(QStringLiteral("Event does not contain ") + key);
    return 0;
  }
  if (v.isDouble()) return v.toInt();
  if (v.isString()) {
    bool ok = false;
    const int n = v.toString().toInt(&ok);
    if (!ok) modelLog(QStringLiteral("Failed to parse %1 as integer: %2").arg(key, v.toString()));
    return ok ? n : 0;
  }
  modelLog(QStringLiteral("Unexpected %1 type").arg(key));
  return 0;
}

QString asText(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isUndefined() || v.isNull()) return {};
  if (v.isDouble()) return QString::number(v.toDouble());
  if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  return QString::fromUtf8(QJsonDocument::fromVariant(v.toVariant()).toJson(QJsonDocument::Compact));
}

}  // namespace

// Members are initialised in the order the header declares them: peerId reads s->id before session
// moves s away, and m_scope needs session already set. Reordering those fields would break this.
TerminalModel::TerminalModel(std::shared_ptr<FFI> s, int id)
    : peerId(s->id), session(std::move(s)), terminalId(id), m_scope(session->context()) {
  // These callbacks look up the page's functions at each call, because the page sets them after
  // construction and dispose() empties them again.
  terminal = std::make_unique<VelmoranTerminal>([this] { return clipboardPermission(); },
                                                [this](const QString& text) {
                                                  if (clipboardWriteBlocked) clipboardWriteBlocked(text);
                                                },
                                                [this](const QString& text) {
                                                  if (clipboardWriteSucceeded) clipboardWriteSucceeded(text);
                                                });
  terminal->mouseHandler = std::make_shared<WheelButtonFixMouseHandler>();
  terminalController = std::make_unique<TerminalController>(*terminal);
  terminal->onOutput = [this](const QString& text) {
    // Output the emulator produces while writeChunk has the flag raised is dropped here instead of
    // being sent as typed input.
    if (!m_suppressOutgoing) handleInput(text);
  };
  terminal->onResize = [this](int cols, int rows, int cw, int ch) { onEmulatorResize(cols, rows, cw, ch); };
}

TerminalModel::~TerminalModel() = default;

TerminalHooks TerminalModel::hooks() {
  // The hooks do not keep the model alive: once it is deleted the QPointer reads null and each
  // hook does nothing.
  QPointer<TerminalModel> self(this);
  TerminalHooks h;
  h.handleTerminalResponse = [self](const QJsonObject& e) {
    if (self) self->handleTerminalResponse(e);
  };
  h.onReady = [self] {
    if (self) self->onReady();
  };
  h.dispose = [self] {
    if (self) self->dispose();
  };
  return h;
}

TerminalClipboardWritePermission TerminalModel::clipboardPermission() const {
  QString option;
  try {
    option = session->bind().mainGetLocalOption(QStringLiteral("allow-terminal-clipboard-write"));
  } catch (const std::exception& e) {
    modelLog(QStringLiteral("Failed to read the clipboard option: ") + errorText(e));
  }
  const auto& permissions = session->ffiModel->permissions();
  // A missing "clipboard" entry counts as permitted.
  const bool allowed = permissions.value(QStringLiteral("clipboard"), true);
  return terminalClipboardWritePermission(option, bool(clipboardWriteBlocked), allowed);
}

int TerminalModel::getTerminalIdFromEvt(const QJsonObject& event) {
  return intMember(event, QStringLiteral("terminal_id"));
}

int TerminalModel::getExitCodeFromEvt(const QJsonObject& event) {
  return intMember(event, QStringLiteral("exit_code"));
}

bool TerminalModel::getSuccessFromEvt(const QJsonObject& event) {
  const QJsonValue v = event.value(QStringLiteral("success"));
  if (v.isUndefined()) {
    modelLog(QStringLiteral("Event does not contain success"));
    return false;
  }
  if (v.isBool()) return v.toBool();
  // Text is accepted in any letter case, so "True" is a success, while "1" or "yes" is not.
  if (v.isString()) return v.toString().toLower() == QLatin1String("true");
  modelLog(QStringLiteral("Unexpected success type"));
  return false;
}

void TerminalModel::handleTerminalResponse(const QJsonObject& event) {
  const QString type = event.value(QStringLiteral("type")).toString();
  const int id = getTerminalIdFromEvt(event);
  if (id != terminalId) {
    modelLog(QStringLiteral("Ignoring event for terminal %1 (not mine)").arg(id));
    return;
  }
  if (type == QLatin1String("opened"))
    handleOpened(event);
  else if (type == QLatin1String("data"))
    handleData(event);
  else if (type == QLatin1String("closed"))
    handleClosed(event);
  else if (type == QLatin1String("error"))
    handleError(event);
}

void TerminalModel::handleOpened(const QJsonObject& event) {
  const bool success = getSuccessFromEvt(event);
  const QString message = asText(event.value(QStringLiteral("message")));
  modelLog(QStringLiteral("Terminal %1 opened: success=%2, message=%3, service_id=%4")
               .arg(terminalId)
               .arg(success)
               .arg(message, asText(event.value(QStringLiteral("service_id")))));
  if (!success) {
    // m_opened keeps its value, so after a failed first open the input still waits in
    // m_pendingInput.
    writeToTerminal(QStringLiteral("Failed to open terminal: ") + message + QStringLiteral("\r\n"));
    return;
  }
  // Set before the held input is sent: text typed during the sending would otherwise join the
  // queue again and stay there until another opened event.
  m_opened = true;
  // Either sign of a replay marks just the next data event; handleData takes the mark down, so the
  // emulator's answers to later output are sent as usual.
  m_replayPending =
      event.value(QStringLiteral("replay_terminal_output")).toBool(false) || message == kReconnectMarker;
  // Covers an emulator that already has a size when the answer comes, so held output need not wait
  // for another resize.
  if (!m_viewReady && terminal->viewWidth() >= 1 && terminal->viewHeight() >= 1) scheduleMarkViewReady();
  m_scope.start(
      [this]() -> QCoro::Task<void> {
        try {
          co_await processBufferedInput();
        } catch (const std::exception& e) {
          modelLog(QStringLiteral("Error processing buffered input: ") + errorText(e));
        }
        emit notify();
      },
      kLog, "buffered input");

  // Kept terminals come back as tabs: positive ids, a bounded number of them.
  QList<int> ids;
  const QJsonArray kept = event.value(QStringLiteral("persistent_sessions")).toArray();
  for (const QJsonValue& v : kept) {
    // Lets only whole numbers through: for 3.5 toInt() gives 0, which differs from 3.5, and the
    // entry is skipped.
    if (!v.isDouble() || v.toDouble() != double(v.toInt())) continue;
    const int id = v.toInt();
    // Skips ids that already have a model in this session, and repeats. With models 1 and 2
    // present, [2, 3, 3, 0] leaves [3].
    if (id <= 0 || session->terminalModels().count(id) > 0 || ids.contains(id)) continue;
    if (ids.size() >= kMaxRestoredTerminals) {
      modelLog(QStringLiteral("Not restoring terminal %1: at most %2 per answer")
                   .arg(id)
                   .arg(kMaxRestoredTerminals));
      // Going on rather than stopping gives each surplus id its own log line.
      continue;
    }
    ids.push_back(id);
  }
  runner::WindowPort* host = session->context().host();
  if (host == nullptr || ids.isEmpty()) return;
  QJsonArray list;
  for (int id : ids) list.push_back(id);
  const QString arg =
      QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("peer_id"), peerId},
                                                  {QStringLiteral("persistent_sessions"), list}})
                            .toJson(QJsonDocument::Compact));
  const int self = host->windowId();
  m_scope.start(
      [host, self, arg]() -> QCoro::Task<void> {
        const QString method = QStringLiteral("restore_terminal_sessions");
        const QVariant argument = arg;
        QCoro::Task<runner::Reply> call = cancellable(host->invokeMethod(self, method, argument));
        co_await std::move(call);
      },
      kLog, "restore_terminal_sessions");
}

void TerminalModel::handleData(const QJsonObject& event) {
  const QJsonValue data = event.value(QStringLiteral("data"));
  if (data.isUndefined()) return;
  // Taken before the payload's type is looked at, so an event of an unknown type still uses up the
  // replay mark, while one without data does not.
  const bool replay = std::exchange(m_replayPending, false);
  QString text;
  if (data.isString()) {
    const QString given = data.toString();
    // A string may be base64 or plain text. Only ASCII text is tried as base64, and strict
    // decoding keeps the original when it fails: "aGk=" becomes "hi", while "$ ls" stays as it is.
    const bool ascii = std::all_of(given.begin(), given.end(), [](QChar c) { return c.unicode() < 128; });
    text = given;
    if (ascii) {
      auto bytes = QByteArray::fromBase64Encoding(given.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
      if (bytes) text = m_decoder(*bytes);
    }
  } else if (data.isArray()) {
    QByteArray bytes;
    const QJsonArray list = data.toArray();
    bytes.reserve(list.size());
    // The mask accepts signed and unsigned bytes alike: -1 and 255 both give ff. The decoder keeps
    // an unfinished tail, so e2 82 at the end of one event waits for ac in the next to form the
    // euro sign.
    for (const QJsonValue& b : list) bytes.append(char(b.toInt() & 0xff));
    text = m_decoder(bytes);
  } else {
    modelLog(QStringLiteral("Unknown data type: ") + QString::number(int(data.type())));
    return;
  }
  try {
    writeToTerminal(text, replay);
  } catch (const std::exception& e) {
    modelLog(QStringLiteral("Failed to process terminal data: ") + errorText(e));
  }
}

void TerminalModel::handleClosed(const QJsonObject& event) {
  writeToTerminal(
      QStringLiteral("\r\nTerminal closed with exit code: %1\r\n").arg(getExitCodeFromEvt(event)));
  m_opened = false;
  emit notify();
  // Called last, after the state is settled and listeners are told, so nothing here touches the
  // model once the page has reacted.
  if (exitHook) exitHook();
}

void TerminalModel::handleError(const QJsonObject& event) {
  const QJsonValue m = event.value(QStringLiteral("message"));
  // Only an absent message gets the default; a null one becomes empty text in asText.
  const QString message = m.isUndefined() ? QStringLiteral("Unknown error") : asText(m);
  writeToTerminal(QStringLiteral("\r\nTerminal error: ") + message + QStringLiteral("\r\n"));
}

void TerminalModel::writeToTerminal(const QString& text, bool suppressTerminalOutput) {
  if (m_viewReady) {
    writeChunk(text, suppressTerminalOutput);
    return;
  }
  // A text this long pushes out everything held before it: of 10000 units the last 8192 stay,
  // under this text's own suppress flag.
  if (text.size() >= kEarlyOutputLimit) {
    m_outputChunks = {text.right(kEarlyOutputLimit)};
    m_chunkSuppress = {suppressTerminalOutput};
    m_bufferedLength = kEarlyOutputLimit;
    return;
  }
  // The two vectors run in step, one flag for each chunk, and m_bufferedLength is the sum of the
  // chunk sizes; change all three together.
  m_outputChunks.push_back(text);
  m_chunkSuppress.push_back(suppressTerminalOutput);
  m_bufferedLength += text.size();
  // Whole chunks go from the front and are not split, so less than the limit may remain: 5000,
  // 3000 and 1000 make 9000, the first goes and 4000 stay.
  while (m_bufferedLength > kEarlyOutputLimit && m_outputChunks.size() >= 2) {
    m_bufferedLength -= m_outputChunks.front().size();
    m_outputChunks.erase(m_outputChunks.begin());
    m_chunkSuppress.erase(m_chunkSuppress.begin());
  }
}

void TerminalModel::writeChunk(const QString& text, bool suppress) {
  if (!suppress) {
    terminal->write(text);
    return;
  }
  // Replayed output can hold queries that the emulator answers, and those answers would reach the
  // shell as fresh input. The flag is up only while write() runs, and Restore puts the old value
  // back even if write() throws.
  const bool before = std::exchange(m_suppressOutgoing, true);
  struct Restore {
    bool& flag;
    bool value;
    ~Restore() { flag = value; }
  } restore{m_suppressOutgoing, before};
  terminal->write(text);
}

void TerminalModel::scheduleMarkViewReady() {
  // At most one check is queued at a time, however many resizes arrive before it runs.
  if (m_disposed || m_viewReady || m_viewReadyScheduled) return;
  m_viewReadyScheduled = true;
  // After the next frame: the view has laid itself out by then.
  QMetaObject::invokeMethod(this, m_scope.callback([this] {
    // Cleared before the test, so that if the size is gone again by now a later resize can queue
    // another check.
    m_viewReadyScheduled = false;
    if (!m_disposed && !m_viewReady && terminal->viewWidth() >= 1 && terminal->viewHeight() >= 1)
      markViewReady();
  }),
                            Qt::QueuedConnection);
}

void TerminalModel::markViewReady() {
  if (m_viewReady) return;
  // Nothing sets this back to false: after the first real size, output goes straight to the
  // emulator, also after a reconnect.
  m_viewReady = true;
  flushOutputBuffer();
}

void TerminalModel::flushOutputBuffer() {
  if (m_outputChunks.empty()) return;
  modelLog(QStringLiteral("Flushing %1 buffered chars (%2 chunks)")
               .arg(m_bufferedLength)
               .arg(m_outputChunks.size()));
  // The buffers are emptied before the first write, so code that write() leads back into finds
  // them empty. Each chunk then goes out under the flag it was stored with.
  auto chunks = std::exchange(m_outputChunks, {});
  auto flags = std::exchange(m_chunkSuppress, {});
  m_bufferedLength = 0;
  for (size_t i = 0; i < chunks.size(); ++i) writeChunk(chunks[i], flags[i]);
}

void TerminalModel::onEmulatorResize(int cols, int rows, int cellWidth, int cellHeight) {
  // A size with a zero or negative part stops here: neither the page nor the peer hears of it, and
  // the view is not marked ready.
  if (cols < 1 || rows < 1 || cellWidth < 1 || cellHeight < 1) {
    modelLog(QStringLiteral("Invalid terminal dimensions: %1x%2 (pixel: %3x%4)")
                 .arg(cols)
                 .arg(rows)
                 .arg(cellWidth)
                 .arg(cellHeight));
    return;
  }
  modelLog(QStringLiteral("Terminal %1 resized to %2x%3").arg(terminalId).arg(cols).arg(rows));
  if (resizeObserver) resizeObserver(cols, rows, cellWidth, cellHeight);
  if (!m_viewReady) scheduleMarkViewReady();
  // No resize is sent before the terminal is open; openTerminal passes the emulator's size itself.
  if (!m_opened) return;
  m_scope.start(
      [this, rows, cols]() -> QCoro::Task<void> {
        try {
          // The order changes here: the emulator reports columns first, the session call takes
          // rows first.
          co_await session->bind().sessionResizeTerminal(session->sessionId, terminalId, uint32_t(rows),
                                                         uint32_t(cols));
        } catch (const std::exception& e) {
          modelLog(QStringLiteral("Error resizing terminal: ") + errorText(e));
        }
      },
      kLog, "resize");
}

// Races the call against a timer. Whichever reaches finish() first fixes the outcome, and the
// later one finds done set and changes nothing. A timeout ends only the waiting: the call itself
// goes on running in m_scope.
QCoro::Task<void> TerminalModel::within(std::function<QCoro::Task<void>()> call,
                                        std::chrono::milliseconds limit, QString timeoutMessage) {
  struct Race {
    bool done = false;
    std::exception_ptr error;
    ScopedWaiter waiter;
    void finish(std::exception_ptr e) {
      if (done) return;
      done = true;
      error = std::move(e);
      waiter.resume();
    }
  };
  struct Awaiter {
    std::shared_ptr<Race> race;
    // The call and the timer share the Race, which can therefore outlive the waiting coroutine;
    // the waiter must forget that frame when the awaiter goes.
    ~Awaiter() { race->waiter.forget(); }
    // A call that completes at once has set done before the wait begins; suspending then would
    // wait for a resume that has already happened.
    bool await_ready() const noexcept { return race->done; }
    bool await_suspend(std::coroutine_handle<> frame) { return race->waiter.suspend(frame); }
    void await_resume() {
      race->waiter.throwIfCancelled();
      if (race->error) std::rethrow_exception(race->error);
    }
  };
  auto race = std::make_shared<Race>();
  m_scope.start(
      [race, call]() -> QCoro::Task<void> {
        try {
          co_await call();
          race->finish(nullptr);
        } catch (const CallCancelled&) {
          // The model went: its waiter unwinds without touching it.
          race->finish(std::current_exception());
          // Thrown on after the waiter is told, so the cancellation also reaches the scope that
          // runs this coroutine.
          throw;
        } catch (const std::exception&) {
          race->finish(std::current_exception());
        }
      },
      kLog, "call");
  Timer timer = m_scope.singleShot(limit, [race, timeoutMessage] {
    race->finish(std::make_exception_ptr(std::runtime_error(timeoutMessage.toStdString())));
  });
  Awaiter answer{race};
  co_await answer;
  timer.cancel();
}

QCoro::Task<void> TerminalModel::openTerminal(bool force) {
  if (m_opened && !force) co_return;
  // Before the view has a size, a terminal of 24 rows by 80 columns is asked for; later resizes
  // correct it once the terminal is open.
  const int rows = terminal->viewHeight() < 1 ? 24 : terminal->viewHeight();
  const int cols = terminal->viewWidth() < 1 ? 80 : terminal->viewWidth();
  modelLog(QStringLiteral("Opening terminal %1, sessionId: %2, size: %3x%4")
               .arg(terminalId)
               .arg(session->sessionId.toString(QUuid::WithoutBraces))
               .arg(cols)
               .arg(rows));
  const QString timeout = QStringLiteral("sessionOpenTerminal timed out after 5 seconds");
  try {
    // Made before the wait: GCC 12 destroys a temporary inside co_await twice.
    QCoro::Task<void> opening = within(
        [s = session, id = terminalId, rows, cols]() -> QCoro::Task<void> {
          // Works on copies of the session pointer and the id, not on the model, as the call may
          // still be running after the timeout.
          co_await s->bind().sessionOpenTerminal(s->sessionId, id, uint32_t(rows), uint32_t(cols));
        },
        kOpenLimit, timeout);
    // A normal return means only that the call completed; m_opened waits for the peer's opened
    // event.
    co_await std::move(opening);
  } catch (const std::exception& e) {
    modelLog(QStringLiteral("Error calling sessionOpenTerminal: ") + errorText(e));
    // The timeout is told from other failures by its text, so the same string must serve within()
    // and this test. Other failures are only logged.
    if (errorText(e) == timeout)
      writeToTerminal(QStringLiteral("Failed to open terminal: Connection timeout\r\n"));
  }
}

void TerminalModel::onReady() {
  session->dialogManager().dismissAll();
  m_scope.start(
      [this]() -> QCoro::Task<void> {
        try {
          // After a reconnect m_opened can still be true, and without force openTerminal would
          // return at once. Passing the flag itself reopens in that case and opens normally
          // otherwise.
          co_await openTerminal(m_opened);
        } catch (const std::exception& e) {
          modelLog(QStringLiteral("Error opening terminal: ") + errorText(e));
        }
      },
      kLog, "open");
}

QCoro::Task<void> TerminalModel::closeTerminal() {
  if (!m_opened) co_return;
  try {
    QCoro::Task<void> closing = within(
        [s = session, id = terminalId]() -> QCoro::Task<void> {
          co_await s->bind().sessionCloseTerminal(s->sessionId, id);
        },
        kCloseLimit, QStringLiteral("sessionCloseTerminal timed out after 3 seconds"));
    co_await std::move(closing);
  } catch (const std::exception& e) {
    modelLog(QStringLiteral("Error calling sessionCloseTerminal: ") + errorText(e));
  }
  // Reached after a failed or timed-out call too: the terminal counts as closed on this side
  // whether or not the peer answered.
  m_opened = false;
  emit notify();
}

void TerminalModel::handleInput(const QString& text) {
  if (m_disposed) return;
  const bool ctrl = ctrlActive && ctrlActive();
  const bool alt = altActive && altActive();
  // Decided on the raw text before it is turned into a payload. A soft modifier is used up only
  // when it applied; otherwise it stays active for the next input.
  const bool applies = (ctrl || alt) && shouldApplyTerminalInputModifiers(text);
  const QString payload = prepareTerminalInputPayload(text, alt, terminal->bracketedPasteMode(), ctrl,
                                                      TerminalInputSource::keyboard);
  if (applies) {
    if (ctrl && ctrlConsumed) ctrlConsumed();
    if (alt && altConsumed) altConsumed();
  }
  sendInputPayload(payload);
}

void TerminalModel::pasteText(const QString& text) {
  // Both soft modifiers are passed as false, so pasted text is not altered by an active Ctrl or
  // Alt and does not use it up.
  sendInputPayload(prepareTerminalInputPayload(text, false, terminal->bracketedPasteMode(), false,
                                               TerminalInputSource::paste));
}

void TerminalModel::sendInputPayload(const QString& payload) {
  if (m_disposed) return;
  if (!m_opened) {
    modelLog(QStringLiteral("Terminal not opened yet, buffering input"));
    // Queued in its prepared form: modifiers and bracketed paste are those in force when the text
    // was entered, not when it is sent.
    m_pendingInput.push_back(payload);
    return;
  }
  m_scope.start(
      [this, payload]() -> QCoro::Task<void> {
        try {
          co_await session->bind().sessionSendTerminalInput(session->sessionId, terminalId, payload);
        } catch (const std::exception& e) {
          modelLog(QStringLiteral("Error sending terminal input: ") + errorText(e));
        }
      },
      kLog, "input");
}

QCoro::Task<void> TerminalModel::processBufferedInput() {
  // Taken out before the first wait, so a second opened event during the sending does not send the
  // same input twice.
  const auto pending = std::exchange(m_pendingInput, {});
  for (const QString& payload : pending) {
    // Caught for each payload, so one failure does not hold back those after it.
    try {
      co_await session->bind().sessionSendTerminalInput(session->sessionId, terminalId, payload);
    } catch (const std::exception& e) {
      modelLog(QStringLiteral("Error sending buffered input: ") + errorText(e));
    }
  }
}

void TerminalModel::dispose() {
  if (m_disposed) return;
  // The object can live on after this: the flag turns later input into a no-op and stops new view
  // checks, and emptying the functions releases what the page captured in them.
  m_disposed = true;
  terminal->onOutput = nullptr;
  terminal->onResize = nullptr;
  ctrlActive = nullptr;
  ctrlConsumed = nullptr;
  altActive = nullptr;
  altConsumed = nullptr;
  resizeObserver = nullptr;
  exitHook = nullptr;
  clipboardWriteBlocked = nullptr;
  clipboardWriteSucceeded = nullptr;
  m_pendingInput.clear();
  m_outputChunks.clear();
  m_chunkSuppress.clear();
  m_bufferedLength = 0;
  m_viewReadyScheduled = false;
  m_replayPending = false;
  m_scope.cancel();
}

}  // namespace app::models
