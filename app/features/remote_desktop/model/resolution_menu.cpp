/*
 * Works out what the resolution submenu shows and carries a picked entry through to the peer.
 * resolutionFacts copies the session's state, resolutionMenu turns that copy into entries without
 * touching the session, and chosenResolution turns a radio value back into a size.
 * chooseResolution takes a new snapshot before it hands on to changeResolution, which sends the
 * request and waits on a timer owned by the session before the window is fitted again.
 */
#include "features/remote_desktop/model/resolution_menu.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <chrono>
#include <cmath>

#include "core/bridge/velmoran_impl.h"
#include "core/clock.h"
#include "core/state_model.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "session/ffi_model.h"
#include "session/model.h"

namespace app::models {

namespace {

constexpr auto kRefitDelay = std::chrono::seconds(3);

// Holds the refit's timer for as long as the session lives.
struct RefitWait : QObject {
  using QObject::QObject;
  // The timer's callback is what frees this object, and the session as its QObject parent frees it
  // earlier if it closes first.
  Timer timer;
};

// None for empty text, text that is no number and a number too large for int, so callers need no
// range check of their own.
std::optional<int> number(const QString& text) {
  bool ok = false;
  const int n = text.toInt(&ok);
  if (!ok) return std::nullopt;
  return n;
}

}  // namespace

// Runs without suspending, so all the facts belong to the same moment. The remembered value is
// looked up by peer and display together.
ResolutionFacts resolutionFacts(FFI& ffi, std::optional<Resolution> local) {
  const FfiModel& model = *ffi.ffiModel;
  const PeerInfo& pi = *model.peerInfo;
  ResolutionFacts f;
  f.keyboard = model.keyboard();
  f.currentDisplay = pi.currentDisplay;
  f.supported = pi.resolutions;
  f.display = pi.tryGetDisplayIfNotAllDisplay();
  f.rect = model.rect();
  f.scale = pi.scaleOfDisplay(pi.currentDisplay);
  f.local = local;
  f.remembered = ffi.context().stateGlobal().getLastResolutionGroupValue(ffi.id, pi.currentDisplay);
  return f;
}

QString resolutionText(const Resolution& r) {
  return QString::number(r.width) + u'x' + QString::number(r.height);
}

// The early return leaves every other field at its default, so scaled is empty too whenever the
// submenu is not shown.
ResolutionMenu resolutionMenu(const ResolutionFacts& f) {
  ResolutionMenu m;
  // An original size of 0x0 marks a virtual display. It gets the submenu even when the peer offers
  // no list, while another display needs at least two sizes to choose from.
  const bool isVirtual = f.display && f.display->originalWidth == 0 && f.display->originalHeight == 0;
  if (!f.keyboard || f.currentDisplay == -1 || !(isVirtual || f.supported.size() > 1)) return m;
  m.shown = true;
  // Keeps the division from enlarging the size or dividing by zero. A rectangle of 2880x1800 at
  // scale 2 gives 1440x900.
  const double s = std::max(1.0, f.scale);
  if (f.rect)
    m.scaled = Resolution{static_cast<int>(f.rect->width() / s), static_cast<int>(f.rect->height() / s)};

  // The best fit of the local screen, and whether the display already has it.
  if (f.local) {
    if (isVirtual) {
      m.bestFit = f.local;
    } else {
      // Only an exact match counts; a local 1920x1200 against an offered 1920x1080 leaves bestFit
      // empty.
      for (const Resolution& r : f.supported)
        if (r == *f.local) {
          m.bestFit = r;
          break;
        }
    }
  }
  // An unknown local size or one without a match also counts as fitting, which hides the item.
  // With 1920x1080 both local and offered and the display at 1280x720, the item is shown.
  const bool remoteFitsLocal = !f.local || !m.bestFit || (m.scaled && *m.bestFit == *m.scaled);
  m.local = f.local.value_or(Resolution{});
  m.showFitLocal = !remoteFitsLocal;

  // Either side at -1 means the original size is not known, so there is nothing to go back to.
  const bool originalSet = f.display && f.display->originalWidth != -1 && f.display->originalHeight != -1;
  m.showOriginal = originalSet && !f.display->isOriginalResolution();
  if (f.display) {
    const Resolution original{f.display->originalWidth, f.display->originalHeight};
    if (f.supported.contains(original)) m.original = original;
  }

  // Apart from "custom", the selection follows the size the display really has and not the
  // remembered text, so a change the peer did not take is not shown as selected.
  m.groupValue = f.remembered == std::optional<QString>(QStringLiteral("custom"))
                     ? QStringLiteral("custom")
                     : resolutionText(m.scaled.value_or(Resolution{}));
  m.custom = isVirtual;
  m.divider = m.showOriginal || m.showFitLocal || isVirtual;
  m.radios = f.supported;
  return m;
}

std::optional<Resolution> chosenResolution(const QString& value, const QString& customWidth,
                                           const QString& customHeight) {
  std::optional<int> w, h;
  if (value == QLatin1String("custom")) {
    w = number(customWidth);
    h = number(customHeight);
  } else {
    // "1280x720" gives two parts and passes; "1280" gives one and is refused, and "1280x" fails on
    // its empty second number.
    const QStringList parts = value.split(u'x');
    if (parts.size() != 2) return std::nullopt;
    w = number(parts[0]);
    h = number(parts[1]);
  }
  if (!w || !h) return std::nullopt;
  return Resolution{*w, *h};
}

std::optional<Resolution> parseMainDisplay(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  QString problem;
  if (error.error != QJsonParseError::NoError) {
    problem = error.errorString();
  } else if (!doc.isObject()) {
    problem = QStringLiteral("not an object");
  } else {
    const QJsonObject o = doc.object();
    // A missing key ends quietly here, while the other unreadable texts reach the warning below.
    if (!o.contains(QStringLiteral("w")) || !o.contains(QStringLiteral("h"))) return std::nullopt;
    const QJsonValue w = o.value(QStringLiteral("w")), h = o.value(QStringLiteral("h"));
    // Whole numbers only: a size of 1920.5 is no size.
    auto whole = [](const QJsonValue& v) { return v.isDouble() && v.toDouble() == std::trunc(v.toDouble()); };
    if (whole(w) && whole(h)) return Resolution{w.toInt(), h.toInt()};
    problem = QStringLiteral("w and h are no integers");
  }
  qCWarning(lcRemoteDesktop).noquote() << QStringLiteral("Failed to decode %1, %2").arg(text, problem);
  return std::nullopt;
}

// "19a20x5" becomes "19205" and is then cut to "1920".
QString customFieldText(const QString& typed) {
  QString digits;
  for (QChar c : typed)
    if (c >= u'0' && c <= u'9') digits += c;
  return digits.left(4);
}

QCoro::Task<void> chooseResolution(FFI* ffiPtr, QString peerId, std::optional<QString> value,
                                   QString customWidth, QString customHeight, std::function<void()> refit) {
  if (!ffiPtr) co_return;
  FFI& ffi = *ffiPtr;
  const int display = ffi.ffiModel->peerInfo->currentDisplay;
  if (display == -1) co_return;
  // Remembered before the value is parsed, so "custom" stays selected even while its fields do not
  // yet hold a size.
  ffi.context().stateGlobal().setLastResolutionGroupValue(peerId, display, value);
  if (!value) co_return;
  const std::optional<Resolution> wanted = chosenResolution(*value, customWidth, customHeight);
  if (!wanted) co_return;
  // The local size only matters for the fit-local item, so none is passed. If the submenu would
  // not be shown, scaled is empty and the request goes out without the comparison.
  const ResolutionMenu now = resolutionMenu(resolutionFacts(ffi, std::nullopt));
  if (now.scaled && *now.scaled == *wanted) co_return;
  co_await changeResolution(ffiPtr, wanted->width, wanted->height, std::move(refit));
}

QCoro::Task<void> changeResolution(FFI* ffiPtr, int width, int height, std::function<void()> refit) {
  if (!ffiPtr) co_return;
  const int display = ffiPtr->ffiModel->peerInfo->currentDisplay;
  if (display == -1) co_return;
  QPointer<FFI> ffi(ffiPtr);
  co_await ffiPtr->bind().sessionChangeResolution(ffiPtr->sessionId, display, width, height);
  // The session may have closed while the peer was being asked.
  if (!ffi) co_return;
  // The window fits itself once the display took the size; the wait goes with the session.
  auto* wait = new RefitWait(ffi);
  QPointer<RefitWait> waitRef(wait);
  wait->timer = ffi->context().clock().oneShot(kRefitDelay, [ffi, waitRef, width, height, refit] {
    // Deleted later and not at once, because the object owns the timer whose callback is still
    // running.
    if (waitRef) waitRef->deleteLater();
    if (!ffi || !refit) return;
    const std::optional<QRectF> rect = ffi->ffiModel->rect();
    // The size is compared again because the display may have refused it or been changed since. If
    // 1280x720 was asked for and the display is at 1920x1080 by now, this wait does nothing.
    if (rect && static_cast<int>(rect->width()) == width && static_cast<int>(rect->height()) == height)
      refit();
  });
}

}  // namespace app::models
