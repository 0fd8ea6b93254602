/*
 * Wraps a libvterm engine as a terminal with its own scrollback, keyboard, mouse and paste input,
 * and clipboard writes asked for by the remote side. Output enters through write, passes the
 * stream filter into the Sink and from there reaches the engine, whose callbacks fill m_history,
 * m_dirty and m_engineOutput. Keys go through the engine or straight out as text, and what is
 * meant for the remote side leaves through emitOutput. Lines are numbered from the oldest one in
 * scrollback down to the last screen row.
 */
#include "features/terminal/model/velmoran_terminal.h"

#include "features/terminal/model/input_modifier_utils.h"

#include <vterm.h>

#include <QRegularExpression>
#include <algorithm>

#include "features/terminal/log.h"

namespace app::models {

namespace {

VTermColor rgb(QRgb c) {
  VTermColor v;
  vterm_color_rgb(&v, qRed(c), qGreen(c), qBlue(c));
  return v;
}

// An empty selection matches too; handlePrivateOsc treats it as the clipboard.
const QRegularExpression& osc52Selection() {
  static const QRegularExpression pattern(QStringLiteral("^[cpqs0-7]*$"));
  return pattern;
}

void engineLog(const char* text) {
  qCInfo(lcTerminal).noquote() << QString::fromLatin1(text);
}

}  // namespace

// Gathers the filter's text as UTF-8 in pending and writes it to the engine in one go. Whatever
// depends on the engine's state calls flush first, and write calls it at the end.
class VelmoranTerminal::Sink : public TerminalStreamFilter::Sink {
 public:
  explicit Sink(VelmoranTerminal& t) : t(t) {}
  void pass(QStringView text) override { pending += text.toUtf8(); }
  void flush() {
    if (pending.isEmpty()) return;
    vterm_input_write(t.m_vt, pending.constData(), size_t(pending.size()));
    pending.clear();
  }
  void eraseScrollback() override {
    // The erasure must see the lines that earlier text scrolled off; without the flush they would
    // arrive in the history after it.
    flush();
    t.eraseScrollbackOnly();
  }
  void osc(const QString& code, const QStringList& args) override {
    flush();
    if (t.onPrivateOsc) t.onPrivateOsc(code, args);
  }
  void oversizedOsc(const QString& code) override {
    if (code == QLatin1String("52")) engineLog("[VelmoranTerminal] Rejected oversized OSC 52 payload");
  }

  VelmoranTerminal& t;
  QByteArray pending;
};

// Plain functions for the engine's C interface. The user pointer is the terminal given at
// registration, and a result of 1 tells the engine that the event was handled.
struct VelmoranTerminal::Callbacks {
  static VelmoranTerminal& of(void* user) { return *static_cast<VelmoranTerminal*>(user); }

  static int damage(VTermRect, void* user) {
    of(user).m_dirty = true;
    return 1;
  }
  static int moveCursor(VTermPos, VTermPos, int, void* user) {
    of(user).m_dirty = true;
    return 1;
  }
  static int termProp(VTermProp prop, VTermValue* value, void* user) {
    VelmoranTerminal& t = of(user);
    // eraseScrollbackOnly reads this flag to leave the history alone while the alternate screen is
    // shown.
    if (prop == VTERM_PROP_ALTSCREEN) t.m_alt = value->boolean;
    if (prop == VTERM_PROP_CURSORVISIBLE) t.m_cursorVisible = value->boolean;
    t.m_dirty = true;
    return 1;
  }
  static int pushLine(int cols, const VTermScreenCell* cells, void* user) {
    VelmoranTerminal& t = of(user);
    // Blank cells at the end are not stored unless they have a background colour of their own: a
    // row of 80 cells with two letters at its start keeps 2. cellAt and popLine fill in the rest.
    int used = cols;
    while (used > 0 && cells[used - 1].chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&cells[used - 1].bg))
      --used;
    TerminalLine line;
    line.reserve(size_t(used));
    for (int i = 0; i < used; ++i) line.push_back(cell(t, cells[i]));
    t.m_history.push_back(std::move(line));
    // The limit covers the screen as well: with m_maxLines 1000 and 24 rows, 976 lines of history
    // stay. A screen taller than the limit keeps none.
    const size_t keep = size_t(std::max(0, t.m_maxLines - t.m_rows));
    while (t.m_history.size() > keep) {
      t.m_history.pop_front();
      ++t.m_dropped;
    }
    t.m_dirty = true;
    return 1;
  }
  // The reverse of pushLine, called when the screen grows and wants lines back. It takes the
  // newest line; 0 tells the engine that there is none.
  static int popLine(int cols, VTermScreenCell* cells, void* user) {
    VelmoranTerminal& t = of(user);
    if (t.m_history.empty()) return 0;
    const TerminalLine line = std::move(t.m_history.back());
    t.m_history.pop_back();
    for (int i = 0; i < cols; ++i) {
      VTermScreenCell& c = cells[i];
      c = VTermScreenCell{};
      c.width = 1;
      // The colour is first made valid, then marked as default. Cells past the stored end of the
      // line keep this blank state.
      vterm_color_indexed(&c.fg, 0);
      c.fg.type = VTERM_COLOR_DEFAULT_FG;
      vterm_color_indexed(&c.bg, 0);
      c.bg.type = VTERM_COLOR_DEFAULT_BG;
      if (size_t(i) >= line.size()) continue;
      const TerminalCell& from = line[size_t(i)];
      c.chars[0] = from.ch;
      c.width = from.width;
      c.attrs.bold = (from.attrs & TerminalCell::bold) != 0;
      c.attrs.italic = (from.attrs & TerminalCell::italic) != 0;
      c.attrs.underline = (from.attrs & TerminalCell::underline) != 0;
      c.attrs.reverse = (from.attrs & TerminalCell::reverse) != 0;
      c.attrs.strike = (from.attrs & TerminalCell::strike) != 0;
      // Only explicit colours are restored, so default ones are still recognised as such when the
      // line is pushed again.
      if (!(from.attrs & TerminalCell::defaultFg)) c.fg = rgb(from.fg);
      if (!(from.attrs & TerminalCell::defaultBg)) c.bg = rgb(from.bg);
    }
    t.m_dirty = true;
    return 1;
  }
  // The engine's replies and key sequences are only collected here; flushEngineOutput sends them
  // once the engine call has returned.
  static void output(const char* s, size_t len, void* user) {
    of(user).m_engineOutput.append(s, qsizetype(len));
  }

  static TerminalCell cell(const VelmoranTerminal& t, const VTermScreenCell& c) {
    TerminalCell out;
    // libvterm marks the second half of a wide character with -1. It is stored as 0, and
    // textBetween tells it from a blank by the width of the cell before it.
    out.ch = c.chars[0] == uint32_t(-1) ? 0 : c.chars[0];
    out.width = uint8_t(std::max(1, int(c.width)));
    out.attrs = (c.attrs.bold ? TerminalCell::bold : 0) | (c.attrs.italic ? TerminalCell::italic : 0) |
                (c.attrs.underline ? TerminalCell::underline : 0) |
                (c.attrs.reverse ? TerminalCell::reverse : 0) | (c.attrs.strike ? TerminalCell::strike : 0);
    // Copies, because the conversion to RGB rewrites the colour in place. The default marks are
    // tested before it.
    VTermColor fg = c.fg, bg = c.bg;
    if (VTERM_COLOR_IS_DEFAULT_FG(&fg)) {
      out.attrs |= TerminalCell::defaultFg;
      out.fg = TerminalTheme::foreground;
    } else {
      vterm_screen_convert_color_to_rgb(t.m_screen, &fg);
      out.fg = qRgb(fg.rgb.red, fg.rgb.green, fg.rgb.blue);
    }
    if (VTERM_COLOR_IS_DEFAULT_BG(&bg)) {
      out.attrs |= TerminalCell::defaultBg;
      out.bg = TerminalTheme::background;
    } else {
      vterm_screen_convert_color_to_rgb(t.m_screen, &bg);
      out.bg = qRgb(bg.rgb.red, bg.rgb.green, bg.rgb.blue);
    }
    return out;
  }
};

VelmoranTerminal::VelmoranTerminal(PermissionQuery clipboardPermission, TextFunction writeBlocked,
                                   TextFunction writeSucceeded, int maxLines)
    : m_clipboardPermission(std::move(clipboardPermission)),
      m_writeBlocked(std::move(writeBlocked)),
      m_writeSucceeded(std::move(writeSucceeded)),
      m_maxLines(maxLines),
      m_sink(std::make_unique<Sink>(*this)) {
  m_vt = vterm_new(m_rows, m_cols);
  vterm_set_utf8(m_vt, 1);
  m_screen = vterm_obtain_screen(m_vt);
  // The engine keeps a pointer to this table and does not copy it, so it must outlive every
  // terminal. All terminals share it; the user pointer tells them apart.
  static VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.damage = &Callbacks::damage;
    c.movecursor = &Callbacks::moveCursor;
    c.settermprop = &Callbacks::termProp;
    c.sb_pushline = &Callbacks::pushLine;
    c.sb_popline = &Callbacks::popLine;
    return c;
  }();
  vterm_screen_set_callbacks(m_screen, &callbacks, this);
  // Damage is held back and merged, which is why write and resize flush it before they look at
  // m_dirty.
  vterm_screen_set_damage_merge(m_screen, VTERM_DAMAGE_SCROLL);
  vterm_screen_enable_altscreen(m_screen, 1);
  vterm_output_set_callback(m_vt, &Callbacks::output, this);
  VTermState* state = vterm_obtain_state(m_vt);
  const VTermColor fg = rgb(TerminalTheme::foreground), bg = rgb(TerminalTheme::background);
  vterm_state_set_default_colors(state, &fg, &bg);
  for (int i = 0; i < 16; ++i) {
    const VTermColor c = rgb(TerminalTheme::named[i]);
    vterm_state_set_palette_color(state, i, &c);
  }
  // libvterm wants a reset before the screen is first used. It comes after the colours so that the
  // empty screen starts with them.
  vterm_screen_reset(m_screen, 1);
  onPrivateOsc = [this](const QString& code, const QStringList& args) { handlePrivateOsc(code, args); };
}

VelmoranTerminal::~VelmoranTerminal() {
  vterm_free(m_vt);
}

// The order matters: the filter fills the sink, the sink feeds the engine, the flush reports held
// damage, and only then are replies sent and changed() emitted. However many cells were touched,
// one call emits at most one signal of its own.
void VelmoranTerminal::write(const QString& text) {
  m_filter.feed(text, *m_sink);
  m_sink->flush();
  vterm_screen_flush_damage(m_screen);
  flushEngineOutput();
  // The flag is cleared before the signal, so a change made by a slot is not lost.
  if (std::exchange(m_dirty, false)) emit changed();
}

void VelmoranTerminal::flushEngineOutput() {
  if (m_engineOutput.isEmpty()) return;
  // The buffer is emptied before onOutput runs; a nested call cannot send the same bytes twice.
  const QString text = QString::fromUtf8(std::exchange(m_engineOutput, {}));
  emitOutput(text);
}

void VelmoranTerminal::emitOutput(const QString& text) {
  if (onOutput && !text.isEmpty()) onOutput(text);
}

// A size below 1 or equal to the current one does not touch the engine, yet onResize is still
// called, as the cell size may have changed alone.
void VelmoranTerminal::resize(int cols, int rows, int cellWidth, int cellHeight) {
  if (cols >= 1 && rows >= 1 && (cols != m_cols || rows != m_rows)) {
    m_cols = cols;
    // Set before the engine resizes, because pushLine works out its limit from m_rows during that
    // call.
    m_rows = rows;
    vterm_set_size(m_vt, rows, cols);
    vterm_screen_flush_damage(m_screen);
    m_dirty = true;
  }
  if (onResize) onResize(cols, rows, cellWidth, cellHeight);
  if (std::exchange(m_dirty, false)) emit changed();
}

int VelmoranTerminal::lineCount() const {
  return scrollBack() + m_rows;
}

TerminalCell VelmoranTerminal::cellAt(int line, int col) const {
  const int back = scrollBack();
  if (line < 0 || col < 0 || col >= m_cols) return {};
  if (line < back) {
    const TerminalLine& l = m_history[size_t(line)];
    return size_t(col) < l.size() ? l[size_t(col)] : TerminalCell{};
  }
  VTermScreenCell c;
  if (!vterm_screen_get_cell(m_screen, VTermPos{line - back, col}, &c)) return {};
  return Callbacks::cell(*this, c);
}

QString VelmoranTerminal::lineText(int line) const {
  // The end column is the full width, so textBetween drops the blanks at the end.
  return textBetween({line, 0}, {line, m_cols});
}

QString VelmoranTerminal::textBetween(BufferPosition from, BufferPosition to) const {
  if (to < from) std::swap(from, to);
  QString out;
  for (int line = std::max(0, from.line); line <= std::min(to.line, lineCount() - 1); ++line) {
    const int start = line == from.line ? from.col : 0;
    const int end = line == to.line ? to.col : m_cols;
    QString text;
    for (int col = start; col < std::min(end, m_cols); ++col) {
      const TerminalCell c = cellAt(line, col);
      if (c.ch == 0) {
        // The second half of a wide character holds nothing.
        if (col > 0 && cellAt(line, col - 1).width == 2) continue;
        text += QLatin1Char(' ');
      } else {
        text += QString::fromUcs4(&c.ch, 1);
      }
    }
    // Blanks at the right are padding, except on a last line that stops before the edge, where
    // they were part of the range asked for.
    if (line != to.line || end >= m_cols) {
      while (text.endsWith(QLatin1Char(' '))) text.chop(1);
    }
    if (line != from.line) out += QLatin1Char('\n');
    out += text;
  }
  return out;
}

BufferPosition VelmoranTerminal::cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &pos);
  return {scrollBack() + pos.row, pos.col};
}

void VelmoranTerminal::eraseScrollbackOnly() {
  // The active buffer's lines above its last screenful.
  const int n = lineCount() - m_rows;
  if (n <= 0 || m_alt) return;
  const int removed = std::min(n, int(m_history.size()));
  m_history.erase(m_history.begin(), m_history.begin() + removed);
  // Counted like the lines pushLine drops, so both ways of removing lines shift the numbering by
  // the same rule.
  m_dropped += removed;
  m_dirty = true;
}

namespace {

VTermKey keyOf(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VTERM_KEY_ENTER;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return VTERM_KEY_TAB;
    case Qt::Key_Backspace:
      return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape:
      return VTERM_KEY_ESCAPE;
    case Qt::Key_Up:
      return VTERM_KEY_UP;
    case Qt::Key_Down:
      return VTERM_KEY_DOWN;
    case Qt::Key_Left:
      return VTERM_KEY_LEFT;
    case Qt::Key_Right:
      return VTERM_KEY_RIGHT;
    case Qt::Key_Insert:
      return VTERM_KEY_INS;
    case Qt::Key_Delete:
      return VTERM_KEY_DEL;
    case Qt::Key_Home:
      return VTERM_KEY_HOME;
    case Qt::Key_End:
      return VTERM_KEY_END;
    case Qt::Key_PageUp:
      return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown:
      return VTERM_KEY_PAGEDOWN;
    default:
      // Qt numbers the function keys in a row, so Key_F5 - Key_F1 + 1 gives 5.
      if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return VTermKey(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
      return VTERM_KEY_NONE;
  }
}

}  // namespace

// Tries named keys first, then Control combinations, then typed text. False means that the key
// stands for nothing that could be sent.
bool VelmoranTerminal::keyInput(int key, bool shift, bool alt, bool ctrl, const QString& text) {
  int mod = VTERM_MOD_NONE;
  // Backtab is Tab with Shift already applied, so the modifier is put back for the engine.
  if (shift || key == Qt::Key_Backtab) mod |= VTERM_MOD_SHIFT;
  if (alt) mod |= VTERM_MOD_ALT;
  if (ctrl) mod |= VTERM_MOD_CTRL;
  const VTermKey special = keyOf(key);
  if (special != VTERM_KEY_NONE) {
    vterm_keyboard_key(m_vt, special, VTermModifier(mod));
  } else if (ctrl && key >= Qt::Key_A && key <= Qt::Key_Z) {
    // Qt's letter codes are upper case, so Key_C becomes 'a' + 2 = 'c'. Shift is taken out, which
    // makes Control+Shift+C the same as Control+C.
    vterm_keyboard_unichar(m_vt, uint32_t('a' + (key - Qt::Key_A)), VTermModifier(mod & ~VTERM_MOD_SHIFT));
  } else if (ctrl && (key == Qt::Key_Space || (key >= Qt::Key_BracketLeft && key <= Qt::Key_Underscore))) {
    vterm_keyboard_unichar(m_vt, uint32_t(key), VTermModifier(mod & ~VTERM_MOD_SHIFT));
  } else if (!text.isEmpty() && text.at(0).unicode() >= 32 && text.at(0).unicode() != 127) {
    if (alt) {
      // Goes by code point, so a character outside the basic plane is not split into its
      // surrogates.
      for (char32_t c : text.toUcs4()) vterm_keyboard_unichar(m_vt, c, VTERM_MOD_ALT);
    } else {
      textInput(text);
      return true;
    }
  } else if (!text.isEmpty()) {
    textInput(text);
    return true;
  } else {
    return false;
  }
  // The engine has only put its bytes into m_engineOutput; without this they would wait for the
  // next write.
  flushEngineOutput();
  return true;
}

void VelmoranTerminal::textInput(const QString& text) {
  emitOutput(text);
}

void VelmoranTerminal::paste(const QString& text) {
  emitOutput(terminalPastePayload(text, bracketedPasteMode()));
}

// True means that a report was handed to emitOutput; false, that there is no handler or that it
// had nothing to report.
bool VelmoranTerminal::mouseInput(const TerminalMouseEvent& event) {
  if (!mouseHandler) return false;
  const std::optional<QString> report = mouseHandler->call(event, mouseMode(), mouseReportMode());
  if (!report) return false;
  emitOutput(*report);
  return true;
}

void VelmoranTerminal::handlePrivateOsc(const QString& code, const QStringList& args) {
  if (code != QLatin1String("52")) return;
  // The command "52;c;aGk=" arrives as code 52 with the two arguments "c" and "aGk=". One more
  // semicolon makes three arguments and is rejected.
  if (args.size() != 2 || !osc52Selection().match(args[0]).hasMatch()) {
    engineLog("[VelmoranTerminal] Rejected malformed OSC 52 command");
    return;
  }
  const QString& selection = args[0];
  // A question mark asks for the clipboard's contents, which are not sent to the remote side.
  if (args[1] == QLatin1String("?")) {
    engineLog("[VelmoranTerminal] Rejected OSC 52 clipboard query");
    return;
  }
  const TerminalClipboardWritePermission permission =
      m_clipboardPermission ? m_clipboardPermission() : TerminalClipboardWritePermission::denied;
  if (permission == TerminalClipboardWritePermission::denied) {
    engineLog("[VelmoranTerminal] Rejected unauthorized OSC 52 write");
    return;
  }
  // Only the clipboard itself is served: "p" alone is ignored, while "pc" is logged below and
  // still written.
  if (!selection.isEmpty() && !selection.contains(QLatin1Char('c'))) {
    engineLog("[VelmoranTerminal] Ignored unsupported OSC 52 selection");
    return;
  }
  if (selection.contains(QRegularExpression(QStringLiteral("[^c]"))))
    engineLog("[VelmoranTerminal] Ignored unsupported OSC 52 selections");
  // Decoded only after the permission and selection checks, so a refused command costs no
  // decoding.
  const std::optional<QString> text = decodeTerminalClipboardPayload(args[1]);
  if (!text) return;
  if (permission == TerminalClipboardWritePermission::unconfigured) {
    engineLog("[VelmoranTerminal] Blocked OSC 52 write pending consent");
    // Without a decision yet, the decoded text goes to the callback and the clipboard stays as it
    // is.
    if (m_writeBlocked) m_writeBlocked(*text);
    return;
  }
  writeClipboard(*text);
}

// If the platform refuses the write, the text takes the same way out as one waiting for consent.
void VelmoranTerminal::writeClipboard(const QString& text) {
  if (writeTerminalClipboardPlatform(text)) {
    if (m_writeSucceeded) m_writeSucceeded(text);
    return;
  }
  engineLog("[VelmoranTerminal] OSC 52 clipboard write requires interaction");
  if (m_writeBlocked) m_writeBlocked(text);
}

}  // namespace app::models
