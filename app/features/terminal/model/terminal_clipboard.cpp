/*
 * Decides whether a remote program may write the clipboard, decodes its payload, performs the
 * write, and tracks the notice for blocked writes. The coordinator holds one request and two
 * flags: recordBlocked fills it, claimCurrentAction marks it busy until releaseAction, and
 * beginClose keeps it busy while the notice goes away. clear then makes room for the next notice.
 */
#include "features/terminal/model/terminal_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStringDecoder>

#include "features/terminal/log.h"

namespace app::models {

// clipboardAllowed overrides the option. After that "Y" allows, an empty option counts as
// unconfigured only if a handler can deal with the blocked write, and any other value, such as
// "N", is denied.
TerminalClipboardWritePermission terminalClipboardWritePermission(const QString& option,
                                                                  bool hasBlockedHandler,
                                                                  bool clipboardAllowed) {
  if (!clipboardAllowed) return TerminalClipboardWritePermission::denied;
  if (option == QLatin1String("Y")) return TerminalClipboardWritePermission::allowed;
  if (option.isEmpty() && hasBlockedHandler) return TerminalClipboardWritePermission::unconfigured;
  return TerminalClipboardWritePermission::denied;
}

bool canHandleTerminalClipboardWriteRequest(bool canConfigure, const QString& option) {
  return canConfigure || option == QLatin1String("Y");
}

std::optional<QString> decodeTerminalClipboardPayload(const QString& encoded) {
  const auto rejected = [](const char* why) -> std::optional<QString> {
    qCWarning(lcTerminal).noquote()
        << QStringLiteral("[VelmoranTerminal] Rejected %1 OSC 52 payload").arg(why);
    return std::nullopt;
  };
  // Checked before decoding, so an oversized payload is never expanded in memory.
  if (encoded.size() > kMaxClipboardPayloadChars) return rejected("oversized");
  for (QChar c : encoded)
    if (c.unicode() > 127) return rejected("malformed");
  auto decoded = QByteArray::fromBase64Encoding(encoded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return rejected("malformed");
  // The length check alone is not exact: 22369624 characters without padding decode to 22369624 /
  // 4 * 3 = 16777218 bytes, two over the limit.
  if ((*decoded).size() > kMaxClipboardPayloadBytes) return rejected("oversized");
  // Stateless makes a sequence cut off at the end count as an error, instead of being held back
  // for a next call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(*decoded);
  if (utf8.hasError()) return rejected("malformed");
  return text;
}

bool writeTerminalClipboardPlatform(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) {
    qCWarning(lcTerminal).noquote() << "[Terminal] Failed to write clipboard: no clipboard";
    return false;
  }
  clipboard->setText(text);
  return true;
}

// canWrite is asked right before the write. The result is true only after onWritten has finished,
// and an exception from it reaches the awaiting caller although the text is already on the
// clipboard.
QCoro::Task<bool> completeTerminalClipboardWrite(std::function<bool()> canWrite, QString text,
                                                 std::function<QCoro::Task<void>()> onWritten) {
  if (!canWrite()) co_return false;
  if (!writeTerminalClipboardPlatform(text)) co_return false;
  if (onWritten) co_await onWritten();
  co_return true;
}

std::optional<TerminalClipboardNoticeRequest> TerminalClipboardNoticeCoordinator::recordBlocked(
    const std::function<bool(const TerminalClipboardSource&)>& canWrite, const QString& option,
    const TerminalClipboardSource& source, const QString& text) {
  if (!canWrite(source)) return std::nullopt;
  if (!option.isEmpty() && option != QLatin1String("Y")) return std::nullopt;
  // While an action runs its request stays fixed, so a newer blocked write is dropped, not swapped
  // in under it.
  if (visible && busy) return std::nullopt;
  // A visible notice keeps the question it opened with. If it opened on an empty option, a later
  // request under "Y" replaces the source and text but still asks for permission.
  const bool asks = visible ? (current ? current->asksPermission : option.isEmpty()) : option.isEmpty();
  current = TerminalClipboardNoticeRequest{source, text, asks};
  if (visible) {
    emit changed();
    return std::nullopt;
  }
  visible = true;
  return current;
}

std::optional<TerminalClipboardNoticeRequest> TerminalClipboardNoticeCoordinator::claimCurrentAction() {
  // Only one action can hold the notice: a second click finds busy set and gets nothing until
  // releaseAction().
  if (!visible || busy || !current) return std::nullopt;
  busy = true;
  emit changed();
  return current;
}

void TerminalClipboardNoticeCoordinator::releaseAction() {
  if (!busy) return;
  busy = false;
  emit changed();
}

bool TerminalClipboardNoticeCoordinator::beginClose() {
  if (!visible) return false;
  // Busy stays set through the close, so no action can be claimed and no new request recorded
  // until clear() or releaseAction().
  busy = true;
  emit changed();
  return true;
}

std::optional<TerminalClipboardNoticeRequest> TerminalClipboardNoticeCoordinator::currentForSource(
    const TerminalClipboardSource& source) const {
  if (current && current->source == source) return current;
  return std::nullopt;
}

void TerminalClipboardNoticeCoordinator::clear() {
  current.reset();
  visible = false;
  busy = false;
}

}  // namespace app::models
