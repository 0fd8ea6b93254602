/*
 * Splits terminal output into text for the engine, whole OSC commands and scrollback erasures, and
 * notes mouse and paste modes on the way. feed runs a state machine one character at a time; the
 * state and the partly read sequences are members, so the next call goes on where the last one
 * stopped. CSI sequences are read and still passed on, while OSC commands are collected and kept
 * from the engine. The sink gets everything in stream order.
 */
#include "features/terminal/model/terminal_stream_filter.h"

#include "features/terminal/model/terminal_clipboard.h"

namespace app::models {

namespace {

constexpr qsizetype kCsiLimit = 64;
// Room for the selection in front of a clipboard payload.
constexpr qsizetype kClipboardOscLimit = kMaxClipboardPayloadChars + 64;
constexpr qsizetype kOtherOscLimit = 4096;
// An OSC without a semicolon in its first 16 characters overflows with the seventeenth.
constexpr qsizetype kOscCodeLimit = 16;

const QString kEsc = QStringLiteral("\x1b");

}  // namespace

// Clears the modes but not the parser's state, as feed calls it in the middle of a sequence.
void TerminalStreamFilter::reset() {
  m_tracking = MouseTracking::none;
  m_encoding = MouseReportEncoding::normal;
  m_bracketedPaste = false;
}

// The latest mode set wins, and switching a mode off counts only if it is the current one: after
// 1002 on and 1000 off, drag tracking stays.
void TerminalStreamFilter::privateMode(int mode, bool on) {
  const auto track = [&](MouseTracking t) {
    if (on)
      m_tracking = t;
    else if (m_tracking == t)
      m_tracking = MouseTracking::none;
  };
  const auto encode = [&](MouseReportEncoding e) {
    if (on)
      m_encoding = e;
    else if (m_encoding == e)
      m_encoding = MouseReportEncoding::normal;
  };
  switch (mode) {
    case 9:
      track(MouseTracking::clicks);
      break;
    case 1000:
      track(MouseTracking::pressRelease);
      break;
    case 1002:
      track(MouseTracking::drag);
      break;
    case 1003:
      track(MouseTracking::any);
      break;
    case 1005:
      encode(MouseReportEncoding::utf8);
      break;
    case 1006:
      encode(MouseReportEncoding::sgr);
      break;
    case 1015:
      encode(MouseReportEncoding::urxvt);
      break;
    case 2004:
      m_bracketedPaste = on;
      break;
    default:
      break;
  }
}

void TerminalStreamFilter::endCsi(QChar final) {
  if (m_csi.startsWith(QLatin1Char('?')) && (final == QLatin1Char('h') || final == QLatin1Char('l'))) {
    // One sequence can carry several modes: "?1002;1006" with h sets drag tracking and SGR
    // reports. Parts that are no number are skipped.
    for (const QString& part : QStringView(m_csi).mid(1).toString().split(QLatin1Char(';'))) {
      bool ok = false;
      const int mode = part.toInt(&ok);
      if (ok) privateMode(mode, final == QLatin1Char('h'));
    }
  } else if (final == QLatin1Char('J') && m_csi == QLatin1String("3")) {
    // Only a flag here, because feed has to pass the final J on before the sink hears of the
    // erasure.
    m_pendingErase = true;
  }
}

void TerminalStreamFilter::oscChar(QChar c) {
  if (m_oscOverflow) return;
  m_osc.append(c);
  const qsizetype semicolon = m_osc.indexOf(QLatin1Char(';'));
  qsizetype limit = kOscCodeLimit;
  if (semicolon >= 0)
    limit = m_osc.first(semicolon) == QLatin1String("52") ? kClipboardOscLimit : kOtherOscLimit;
  if (m_osc.size() > limit) {
    m_oscOverflow = true;
    // Only the number is kept, for the log.
    m_osc = m_osc.first(semicolon >= 0 ? semicolon : 0);
    // Gives the memory back at once; the rest of the command is then skipped until its terminator.
    m_osc.squeeze();
  }
}

void TerminalStreamFilter::endOsc(Sink& sink) {
  if (m_oscOverflow) {
    sink.oversizedOsc(m_osc);
  } else {
    const qsizetype semicolon = m_osc.indexOf(QLatin1Char(';'));
    const QString code = semicolon < 0 ? m_osc : m_osc.first(semicolon);
    const QStringList args = semicolon < 0 ? QStringList() : m_osc.mid(semicolon + 1).split(QLatin1Char(';'));
    sink.osc(code, args);
  }
  m_osc.clear();
  m_oscOverflow = false;
  m_state = State::ground;
}

void TerminalStreamFilter::feed(QStringView text, Sink& sink) {
  qsizetype run = 0;  // start of the text still to pass on
  const auto flush = [&](qsizetype end) {
    if (end > run) sink.pass(text.sliced(run, end - run));
    run = end;
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const ushort u = c.unicode();
    switch (m_state) {
      case State::ground:
        if (u == 0x1b) {
          flush(i);
          run = i + 1;
          m_state = State::escape;
        } else if (u == 0x9d) {
          flush(i);
          run = i + 1;
          m_state = State::osc;
        }
        break;
      case State::escape:
        if (u == ']') {
          run = i + 1;
          m_state = State::osc;
        } else {
          // The escape was held back until the next character showed that no OSC follows. It may
          // have come in an earlier feed, so a constant is passed instead of a piece of this text.
          sink.pass(kEsc);
          run = i;
          if (u == 0x1b) {
            // The first of two escapes has been passed on; the second is now the one held back.
            run = i + 1;
          } else if (u == '[') {
            m_csi.clear();
            m_state = State::csi;
          } else {
            // ESC c is the full reset, so the modes kept here go back to their defaults along with
            // the engine's.
            if (u == 'c') reset();
            m_state = State::ground;
          }
        }
        break;
      case State::csi:
        if (u == 0x1b) {
          flush(i);
          run = i + 1;
          m_state = State::escape;
        } else if (u >= 0x40 && u <= 0x7e) {
          endCsi(c);
          m_state = State::ground;
          if (m_pendingErase) {
            m_pendingErase = false;
            flush(i + 1);
            sink.eraseScrollback();
          }
        } else if (u >= 0x20 && u <= 0x3f && m_csi.size() < kCsiLimit) {
          m_csi.append(c);
        }
        break;
      case State::osc:
        if (u == 0x07 || u == 0x9c) {
          endOsc(sink);
          run = i + 1;
        } else if (u == 0x1b) {
          m_state = State::oscEscape;
        } else if (u == 0x18 || u == 0x1a) {
          // CAN and SUB abort the command: nothing is reported and the text after them passes as
          // usual.
          m_osc.clear();
          m_oscOverflow = false;
          m_state = State::ground;
          run = i + 1;
        } else {
          oscChar(c);
        }
        break;
      case State::oscEscape:
        if (u == '\\') {
          endOsc(sink);
          run = i + 1;
        } else {
          // An escape that is no terminator ends the command unfinished and starts anew.
          m_osc.clear();
          m_oscOverflow = false;
          m_state = State::escape;
          run = i;
          // Reads this character again in the escape state, where it may start a CSI or another
          // OSC.
          --i;
        }
        break;
    }
  }
  // In the other states the tail belongs to a held escape or an OSC, so it must not reach the
  // engine.
  if (m_state == State::ground || m_state == State::csi)
    flush(text.size());
  else
    run = text.size();
}

}  // namespace app::models
