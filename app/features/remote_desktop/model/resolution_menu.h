// The resolution submenu of the display menu: which entries it shows for the
// session's current display, and the change of that display's size. The
// entries are computed from a snapshot of the session (ResolutionFacts) so the
// rules can be read, and tested, apart from the widgets.
#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

#include "session/peer_info.h"

namespace app::models {

class FFI;

// What the submenu reads of the session.
struct ResolutionFacts {
  bool keyboard = false;
  // -1 while all displays are shown.
  int currentDisplay = 0;
  QList<Resolution> supported;
  // The current display; none while all are shown or for a bad index.
  std::optional<Display> display;
  // The session's current display rectangle, in the peer's pixels.
  std::optional<QRectF> rect;
  // The current display's scale, at least 1.
  double scale = 1;
  // The local main display's size, once known.
  std::optional<Resolution> local;
  // The value last chosen for this peer and display.
  std::optional<QString> remembered;
};

ResolutionFacts resolutionFacts(FFI& ffi, std::optional<Resolution> local);

struct ResolutionMenu {
  bool shown = false;
  // The text of the selected radio: "custom" or "WxH".
  QString groupValue;
  // The display rectangle's size divided by the scale, fractions dropped.
  std::optional<Resolution> scaled;
  // The display's original size, when the peer offers it.
  std::optional<Resolution> original;
  bool showOriginal = false;
  // The local size shown in the fit-local item (0x0 while unknown).
  Resolution local;
  bool showFitLocal = false;
  std::optional<Resolution> bestFit;
  // A virtual display: the custom entry with its two fields.
  bool custom = false;
  bool divider = false;
  QList<Resolution> radios;
};

ResolutionMenu resolutionMenu(const ResolutionFacts& facts);

// "1280x720".
QString resolutionText(const Resolution& r);
// The size a chosen value asks for: "custom" reads the two fields, any other
// value is "WxH". None when a number is missing.
std::optional<Resolution> chosenResolution(const QString& value, const QString& customWidth,
                                           const QString& customHeight);
// The local main display of the core's "main_get_main_display" text; none for
// an empty text, logs and none for one that does not read.
std::optional<Resolution> parseMainDisplay(const QString& text);
// A custom field's text as typed: its digits only, at most four.
QString customFieldText(const QString& typed);

// Remembers `value` for the peer's current display and changes the display
// to it unless it already has that size. `refit` runs as changeResolution's.
QCoro::Task<void> chooseResolution(FFI* ffi, QString peerId, std::optional<QString> value,
                                   QString customWidth, QString customHeight, std::function<void()> refit);
// Asks the peer for the size; 3 s later, when the display took it, runs `refit`.
QCoro::Task<void> changeResolution(FFI* ffi, int width, int height, std::function<void()> refit);

}  // namespace app::models
