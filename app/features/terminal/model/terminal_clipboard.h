// Clipboard writes that programs in a remote terminal ask for (OSC 52): the
// permission rule, the writer, and the coordinator of the consent notice that
// the terminal window shows.
#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace app::models {

enum class TerminalClipboardWritePermission { denied, unconfigured, allowed };

// The base64 length of 16 MiB, and 16 MiB.
constexpr qsizetype kMaxClipboardPayloadChars = 22369624;
constexpr qsizetype kMaxClipboardPayloadBytes = 16777216;

TerminalClipboardWritePermission terminalClipboardWritePermission(const QString& option,
                                                                  bool hasBlockedHandler,
                                                                  bool clipboardAllowed);
bool canHandleTerminalClipboardWriteRequest(bool canConfigure, const QString& option);
// Strict base64 and strict UTF-8 within the limits; none (logged) otherwise.
std::optional<QString> decodeTerminalClipboardPayload(const QString& encoded);
// Plain text on the system clipboard; false (logged) when that fails.
bool writeTerminalClipboardPlatform(const QString& text);
// Writes when `canWrite` holds, then runs `onWritten`; false when nothing was written.
QCoro::Task<bool> completeTerminalClipboardWrite(std::function<bool()> canWrite, QString text,
                                                 std::function<QCoro::Task<void>()> onWritten);

// The tab a request comes from.
struct TerminalClipboardSource {
  QString peerId;
  QString tabKey;
  int terminalId = 0;
  bool operator==(const TerminalClipboardSource&) const = default;
};

struct TerminalClipboardNoticeRequest {
  TerminalClipboardSource source;
  QString text;
  // The notice asks whether to allow writes in general, not only this one.
  bool asksPermission = false;
};

// One per terminal window: which blocked write the notice stands for, and
// whether an action on it runs.
class TerminalClipboardNoticeCoordinator : public QObject {
  Q_OBJECT
 public:
  std::optional<TerminalClipboardNoticeRequest> current;
  bool visible = false;
  bool busy = false;

  // The request to show a notice for (none when one is shown already, which
  // then stands for this newer request, or when the write is refused).
  std::optional<TerminalClipboardNoticeRequest> recordBlocked(
      const std::function<bool(const TerminalClipboardSource&)>& canWrite, const QString& option,
      const TerminalClipboardSource& source, const QString& text);
  std::optional<TerminalClipboardNoticeRequest> claimCurrentAction();
  void releaseAction();
  bool beginClose();
  std::optional<TerminalClipboardNoticeRequest> currentForSource(const TerminalClipboardSource& source) const;
  // Back to idle, without telling listeners.
  void clear();

 signals:
  void changed();
};

}  // namespace app::models
