// What the peer reports about itself and its displays: one PeerInfo per
// session, held by the session's FfiModel. The event handlers that fill it
// live in FfiModel; here are the records and what is read from them.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProperty>
#include <QRectF>
#include <QString>
#include <optional>

namespace app::models {

struct Display {
  double x = 0;
  double y = 0;
  int width = 1080;
  int height = 720;
  // The cursor is drawn into the frames.
  bool cursorEmbedded = false;
  // The display's native size; -1 when not reported.
  int originalWidth = -1;
  int originalHeight = -1;
  // width / the reported logical width, at least 1.
  double scale = 1.0;

  bool operator==(const Display& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height &&
           cursorEmbedded == o.cursorEmbedded;
  }
  bool isOriginalResolution() const;
};

struct Resolution {
  int width = 0;
  int height = 0;
  bool operator==(const Resolution&) const = default;
  // "Resolution(1920,1080)".
  QString toString() const;
};

struct Features {
  bool privacyMode = false;
};

class PeerInfo : public QObject {
  Q_OBJECT
 public:
  QString version;
  QString username;
  QString hostname;
  // "Windows", "Linux", "Mac OS", "Android".
  QString platform;
  bool sasEnabled = false;
  // Each display can be shown by its own session.
  bool supportsMultiUiSession = false;
  // The display this tab shows; -1 for all of them.
  int currentDisplay = 0;
  // The first "current_display" reported.
  int primaryDisplay = -1;
  QProperty<QList<Display>> displays;
  Features features;
  QList<Resolution> resolutions;
  QJsonObject platformAdditions;
  QProperty<int> displaysCount{0};
  // True once peer info arrived, and then for good.
  QProperty<bool> isSet{false};

  void setDisplays(QList<Display> list);
  // All displays while all are shown, the one shown, or none for a bad index.
  QList<Display> getCurDisplays() const;
  std::optional<Display> tryGetDisplay() const;
  std::optional<Display> tryGetDisplayIfNotAllDisplay(std::optional<int> display = std::nullopt) const;
  bool cursorEmbedded() const;
  std::optional<QRectF> getDisplayRect(int display) const;
  double scaleOfDisplay(int display) const;

  bool isWayland() const;
  bool isInstalled() const;
  int amyuniVirtualDisplayCount() const;
  bool isAmyuniIdd() const;
  QList<int> VelmoranVirtualDisplays() const;
  bool isVelmoranIdd() const;

 signals:
  void changed();
};

// One display object of the "displays" list. Logs and keeps scale 1.0 for a
// bad "scaled_width".
Display evtToDisplay(const QJsonObject& map);
// The "displays" JSON text; throws std::runtime_error when it is no list of objects.
QList<Display> decodeDisplays(const QString& text);
// The resolutions of a "resolutions" text (a list, or an object holding one),
// widest first; entries without a positive width and height are dropped.
// Throws std::runtime_error when the text does not read.
QList<Resolution> parseResolutions(const QString& text);
// The smallest rectangle holding the displays; none for an empty list. With
// `scaled` (always for a Linux peer) each size is divided by its scale.
std::optional<QRectF> displaysRect(const QList<Display>& displays, bool scaled, const QString& platform);

}  // namespace app::models
