// VelmoranTerminal: one terminal emulator. libvterm parses the output and keeps
// the screen and the alternate screen; this class keeps the history (at most
// 10,000 lines with the screen), turns keys, pastes and pointer events into the
// text the remote side is sent, and handles the clipboard writes (OSC 52) that
// programs ask for. Hooks: output (text for the host), resize, change (repaint).
#pragma once

#include <QObject>
#include <QRgb>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "features/terminal/model/terminal_clipboard.h"
#include "features/terminal/model/terminal_mouse.h"
#include "features/terminal/model/terminal_stream_filter.h"

struct VTerm;
struct VTermScreen;

namespace app::models {

struct TerminalCell {
  enum Attr : uint8_t {
    bold = 1,
    italic = 2,
    underline = 4,
    reverse = 8,
    strike = 16,
    defaultFg = 32,
    defaultBg = 64
  };
  char32_t ch = 0;  // 0: blank
  QRgb fg = 0;
  QRgb bg = 0;
  uint8_t width = 1;
  uint8_t attrs = defaultFg | defaultBg;
};
using TerminalLine = std::vector<TerminalCell>;

// The colours of Part's table: cursor, selection, default colours and the 16 named ones.
struct TerminalTheme {
  static constexpr QRgb cursor = 0xAAAEAFAD, selection = 0xAAAEAFAD;
  static constexpr QRgb foreground = 0xFFCCCCCC, background = 0xFF1E1E1E;
  static constexpr QRgb named[16] = {0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC,
                                     0xFF11A8CD, 0xFFE5E5E5, 0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543,
                                     0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF};
};

// A position in the active buffer: a line counted from the buffer's first line
// and a column.
struct BufferPosition {
  int line = 0;
  int col = 0;
  auto operator<=>(const BufferPosition&) const = default;
};

class VelmoranTerminal : public QObject {
  Q_OBJECT
 public:
  using PermissionQuery = std::function<TerminalClipboardWritePermission()>;
  using TextFunction = std::function<void(const QString&)>;

  VelmoranTerminal(PermissionQuery clipboardPermission, TextFunction writeBlocked,
                   TextFunction writeSucceeded, int maxLines = 10000);
  ~VelmoranTerminal() override;

  // Output of the remote side.
  void write(const QString& text);

  std::function<void(const QString&)> onOutput;
  std::function<void(int cols, int rows, int cellWidth, int cellHeight)> onResize;
  std::function<void(const QString& code, const QStringList& args)> onPrivateOsc;

  int viewWidth() const { return m_cols; }
  int viewHeight() const { return m_rows; }
  void resize(int cols, int rows, int cellWidth, int cellHeight);

  bool isUsingAltBuffer() const { return m_alt; }
  bool bracketedPasteMode() const { return m_filter.bracketedPasteMode(); }
  MouseTracking mouseMode() const { return m_filter.tracking(); }
  MouseReportEncoding mouseReportMode() const { return m_filter.encoding(); }

  // The active buffer: history and screen, or the alternate screen alone.
  int lineCount() const;
  int scrollBack() const { return m_alt ? 0 : int(m_history.size()); }
  TerminalCell cellAt(int line, int col) const;
  QString lineText(int line) const;
  QString textBetween(BufferPosition from, BufferPosition to) const;
  // Lines that left the front of the main buffer so far: anchors follow with it.
  qint64 droppedLines() const { return m_alt ? 0 : m_dropped; }
  // 0 main, 1 alternate; changes when the remote switches screens.
  int bufferId() const { return m_alt ? 1 : 0; }
  BufferPosition cursor() const;
  bool cursorVisible() const { return m_cursorVisible; }

  // ESC [ 3 J: the lines above the screen go; the screen stays.
  virtual void eraseScrollbackOnly();

  // Input. Answers whether the key made output.
  bool keyInput(int key, bool shift, bool alt, bool ctrl, const QString& text);
  void textInput(const QString& text);
  // Framed for bracketed paste when the remote asked for it.
  void paste(const QString& text);
  // Through the mouse handler; answers whether a report went out.
  bool mouseInput(const TerminalMouseEvent& event);
  std::shared_ptr<TerminalMouseHandler> mouseHandler = std::make_shared<DefaultTerminalMouseHandler>();

  // OSC 52 and whatever else the engine does not handle.
  void handlePrivateOsc(const QString& code, const QStringList& args);

 signals:
  // The screen or history changed; views repaint (coalesced).
  void changed();

 private:
  class Sink;
  struct Callbacks;
  friend class Sink;
  friend struct Callbacks;
  void flushEngineOutput();
  void emitOutput(const QString& text);
  void writeClipboard(const QString& text);

  PermissionQuery m_clipboardPermission;
  TextFunction m_writeBlocked;
  TextFunction m_writeSucceeded;
  int m_maxLines;
  VTerm* m_vt = nullptr;
  VTermScreen* m_screen = nullptr;
  TerminalStreamFilter m_filter;
  std::deque<TerminalLine> m_history;
  qint64 m_dropped = 0;
  int m_cols = 80;
  int m_rows = 24;
  bool m_alt = false;
  bool m_cursorVisible = true;
  bool m_dirty = false;
  QByteArray m_engineOutput;
  std::unique_ptr<Sink> m_sink;
};

}  // namespace app::models
