// What the engine is not told or cannot tell: a pass over the output before it
// reaches the engine that keeps the mouse modes (9, 1000, 1002, 1003), report
// encodings (1005, 1006, 1015) and bracketed paste (2004), sees erase-scrollback
// (ESC [ 3 J), and takes every operating-system command (OSC) out of the stream
// for our own handling, dropping one past its limit while it streams instead of
// holding it whole. Sequences may be cut anywhere between two feeds.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include "features/terminal/model/terminal_mouse.h"

namespace app::models {

class TerminalStreamFilter {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    // Text for the engine, in order.
    virtual void pass(QStringView text) = 0;
    // ESC [ 3 J, after the text before it.
    virtual void eraseScrollback() = 0;
    // A whole OSC: its number as text and the parts after it, split at ";".
    virtual void osc(const QString& code, const QStringList& args) = 0;
    // An OSC dropped for its length.
    virtual void oversizedOsc(const QString& code) = 0;
  };

  void feed(QStringView text, Sink& sink);
  void reset();

  MouseTracking tracking() const { return m_tracking; }
  MouseReportEncoding encoding() const { return m_encoding; }
  bool bracketedPasteMode() const { return m_bracketedPaste; }

 private:
  enum class State { ground, escape, csi, osc, oscEscape };
  void privateMode(int mode, bool on);
  void endCsi(QChar final);
  void endOsc(Sink& sink);
  void oscChar(QChar c);

  State m_state = State::ground;
  QString m_csi;  // parameters and intermediates of the CSI being read, bounded
  QString m_osc;  // the OSC being read, until its limit
  bool m_oscOverflow = false;
  MouseTracking m_tracking = MouseTracking::none;
  MouseReportEncoding m_encoding = MouseReportEncoding::normal;
  bool m_bracketedPaste = false;
  bool m_pendingErase = false;
};

}  // namespace app::models
