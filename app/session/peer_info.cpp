/*
 * Parses display and resolution lists from JSON text and answers questions about a peer's
 * displays. Decoded displays go into PeerInfo, whose lookups pick from them by currentDisplay,
 * where -1 means all displays at once. The lookups differ in what they do with an index that fits
 * no display: some fall back to the first, others give nothing. Platform facts are read from a
 * JSON object with a default for a missing entry.
 */
#include "session/peer_info.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "session/log.h"

namespace app::models {

bool Display::isOriginalResolution() const {
  // A scale below 1 counts as 1. An original size of 1280x720 at scale 1.5 matches a current size
  // of 1920x1080.
  const double s = scale > 1 ? scale : 1;
  return width == static_cast<int>(std::lround(originalWidth * s)) &&
         height == static_cast<int>(std::lround(originalHeight * s));
}

QString Resolution::toString() const {
  return QStringLiteral("Resolution(%1,%2)").arg(width).arg(height);
}

void PeerInfo::setDisplays(QList<Display> list) {
  // The size is read first, since the move below may leave the list empty.
  displaysCount = static_cast<int>(list.size());
  displays = std::move(list);
}

// An index outside the list gives an empty list, not the first display as tryGetDisplay() does.
QList<Display> PeerInfo::getCurDisplays() const {
  const QList<Display> all = displays.value();
  if (currentDisplay == -1) return all;
  if (currentDisplay >= 0 && currentDisplay < all.size()) return {all[currentDisplay]};
  return {};
}

std::optional<Display> PeerInfo::tryGetDisplay() const {
  const QList<Display> all = displays.value();
  if (all.isEmpty()) return std::nullopt;
  if (currentDisplay >= 0 && currentDisplay < all.size()) return all[currentDisplay];
  // Reached for -1 and for an index past the end, so a peer with displays always gives one.
  return all.first();
}

// Has no fallback: -1, an index out of range and an empty list all give nothing. A passed display
// takes the place of currentDisplay.
std::optional<Display> PeerInfo::tryGetDisplayIfNotAllDisplay(std::optional<int> display) const {
  const int index = display.value_or(currentDisplay);
  const QList<Display> all = displays.value();
  if (all.isEmpty() || index == -1 || index < 0 || index >= all.size()) return std::nullopt;
  return all[index];
}

bool PeerInfo::cursorEmbedded() const {
  auto d = tryGetDisplay();
  return d && d->cursorEmbedded;
}

std::optional<QRectF> PeerInfo::getDisplayRect(int display) const {
  auto d = tryGetDisplayIfNotAllDisplay(display);
  if (!d) return std::nullopt;
  // The size is not divided by the scale: x 1920 and width 1280 put the right edge at 3200.
  return QRectF(QPointF(d->x, d->y), QPointF(d->x + d->width, d->y + d->height));
}

double PeerInfo::scaleOfDisplay(int display) const {
  const QList<Display> all = displays.value();
  if (display < 0 || display >= all.size()) return 1.0;
  return std::max(1.0, all[display].scale);
}

bool PeerInfo::isWayland() const {
  return platformAdditions.value("is_wayland").toBool(false);
}

bool PeerInfo::isInstalled() const {
  // Only a Windows peer can count as not installed, and it does so when the entry is missing.
  return platform != QLatin1String("Windows") || platformAdditions.value("is_installed").toBool(false);
}

int PeerInfo::amyuniVirtualDisplayCount() const {
  return platformAdditions.value("amyuni_virtual_displays").toInt(0);
}

bool PeerInfo::isAmyuniIdd() const {
  return platformAdditions.value("idd_impl").toString() == "amyuni_idd";
}

QList<int> PeerInfo::VelmoranVirtualDisplays() const {
  QList<int> out;
  for (const QJsonValue& v : platformAdditions.value("velmoran_virtual_displays").toArray())
    if (v.isDouble()) out.push_back(v.toInt());
  return out;
}

bool PeerInfo::isVelmoranIdd() const {
  return platformAdditions.value("idd_impl").toString() == "velmoran_idd";
}

// Absent position and size members keep the defaults of Display, while an absent original size
// becomes -1. Nothing here throws; a bad scale is logged and left at 1.
Display evtToDisplay(const QJsonObject& map) {
  Display d;
  if (map.contains("x")) d.x = map.value("x").toDouble();
  if (map.contains("y")) d.y = map.value("y").toDouble();
  if (map.contains("width")) d.width = map.value("width").toInt();
  if (map.contains("height")) d.height = map.value("height").toInt();
  // Expects the number 1; a JSON true reads as 0 here and so gives false.
  d.cursorEmbedded = map.value("cursor_embedded").toInt() == 1;
  d.originalWidth = map.contains("original_width") ? map.value("original_width").toInt(-1) : -1;
  d.originalHeight = map.contains("original_height") ? map.value("original_height").toInt(-1) : -1;
  d.scale = 1.0;
  if (map.contains("scaled_width")) {
    const QJsonValue v = map.value("scaled_width");
    bool ok = false;
    // Accepts a number or a text such as "1280". A fractional number makes toInt() give 0, so the
    // comparison below rejects it.
    const int scaled = v.isDouble() ? v.toInt(0) : v.toString().toInt(&ok);
    if (v.isDouble()) ok = v.toDouble() == scaled;
    if (ok && scaled > 0 && d.width > 0) {
      // Width 2560 with a scaled width of 1280 gives 2. The reverse would give 0.5 and is raised
      // to 1.
      d.scale = std::max(1.0, static_cast<double>(d.width) / scaled);
    } else {
      const QString shown = v.toVariant().toString();
      qCWarning(lcSession).noquote().nospace()
          << "Invalid scaled_width (" << shown << ") or width (" << d.width << "), using default scale 1.0";
    }
  }
  return d;
}

namespace {

QJsonValue parseJson(const QString& text) {
  QJsonParseError error{};
  // Wrapped so that a bare value reads too.
  const QJsonDocument doc = QJsonDocument::fromJson(("[" + text + "]").toUtf8(), &error);
  // The size check refuses what the brackets would let through: empty text gives no element, and
  // "1,2" gives two.
  if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
    throw std::runtime_error(("not JSON: " + error.errorString()).toStdString());
  return doc.array().first();
}

}  // namespace

// One entry that is not an object fails the whole list, so callers must expect a throw.
QList<Display> decodeDisplays(const QString& text) {
  const QJsonValue value = parseJson(text);
  if (!value.isArray()) throw std::runtime_error("displays is no list");
  QList<Display> out;
  for (const QJsonValue& d : value.toArray()) {
    if (!d.isObject()) throw std::runtime_error("a display is no object");
    out.push_back(evtToDisplay(d.toObject()));
  }
  return out;
}

QList<Resolution> parseResolutions(const QString& text) {
  QJsonValue value = parseJson(text);
  // Takes either the list itself or an object holding it; an object without that member throws
  // below.
  if (value.isObject()) value = value.toObject().value("resolutions");
  if (!value.isArray()) throw std::runtime_error("resolutions is no list");
  QList<Resolution> out;
  for (const QJsonValue& entry : value.toArray()) {
    const QJsonObject o = entry.toObject();
    const QJsonValue w = o.value("width");
    const QJsonValue h = o.value("height");
    // Fractions, sizes of zero or less and entries that are no objects are dropped without an
    // error.
    const bool ints = w.isDouble() && h.isDouble() && w.toDouble() == std::floor(w.toDouble()) &&
                      h.toDouble() == std::floor(h.toDouble());
    if (ints && w.toInt() > 0 && h.toInt() > 0) out.push_back({w.toInt(), h.toInt()});
  }
  // Widest first, then tallest: 1920x1080, 1280x1024, 1280x720. Equal entries all stay.
  std::stable_sort(out.begin(), out.end(), [](const Resolution& a, const Resolution& b) {
    return a.width != b.width ? a.width > b.width : a.height > b.height;
  });
  return out;
}

std::optional<QRectF> displaysRect(const QList<Display>& displays, bool scaled, const QString& platform) {
  if (displays.isEmpty()) return std::nullopt;
  // For Linux the caller's choice is overridden.
  if (platform == QLatin1String("Linux")) scaled = true;
  double left = 0, top = 0, right = 0, bottom = 0;
  bool first = true;
  for (const Display& d : displays) {
    double w = d.width;
    double h = d.height;
    if (scaled) {
      const double s = std::max(1.0, d.scale);
      // Only the size is divided, not the position: x 1920, width 2560 and scale 2 end at 3200.
      // Fractions are cut off, so 1366 at 1.5 gives 910.
      w = std::trunc(w / s);
      h = std::trunc(h / s);
    }
    // The first display sets the bounds. Starting from the zeros would stretch the result to the
    // origin, even for a single display at x 1920.
    if (first) {
      left = d.x, top = d.y, right = d.x + w, bottom = d.y + h;
      first = false;
    } else {
      left = std::min(left, d.x), top = std::min(top, d.y);
      right = std::max(right, d.x + w), bottom = std::max(bottom, d.y + h);
    }
  }
  return QRectF(QPointF(left, top), QPointF(right, bottom));
}

}  // namespace app::models
