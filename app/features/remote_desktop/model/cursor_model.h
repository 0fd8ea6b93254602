// CursorModel: the remote cursor of one session. Where it is on the peer's
// desktop and how a point of the local view maps there; the shapes the core sends
// by id, their cache, and the native pointers made from them at the view's zoom.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QCursor>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/bridge/bridge_types.h"
#include "core/call_scope.h"
#include "features/remote_desktop/model/remote_window_coords.h"

namespace app::models {

class CanvasModel;

// One shape at a scale: the source pixels for resizing and the PNG of the scaled copy.
struct CursorData {
  QString peerId;
  QString id;
  QImage image;  // RGBA with straight alpha; null once the pixels are released
  double scale = 1;
  QByteArray data;  // PNG of the scaled copy; empty for none
  double hotxOrigin = 0;
  double hotyOrigin = 0;
  double hotx = 0;
  double hoty = 0;
  int width = 0;
  int height = 0;
  int currentWidth = 0;
  int currentHeight = 0;
  bool scaleRejected = false;

  // Limits the scale, makes the scaled copy when its size changes, and answers the key.
  QString updateGetKey(double scale);
  void releasePixels() {
    image = QImage();
    data.clear();
  }
};

// A scaled copy of RGBA pixels: each target pixel averages the colours of the
// source pixels it covers, weighted by their alpha.
QImage alphaWeightedShrink(const QImage& rgba, int width, int height);

// The window's native cursors, by name.
class CustomCursorRegistry {
 public:
  // False when the PNG does not decode.
  bool registerCursor(const QString& key, const QByteArray& png, double hotx, double hoty);
  void deleteCursor(const QString& key) { m_cursors.erase(key); }
  std::optional<QCursor> cursor(const QString& key) const;
  bool contains(const QString& key) const { return m_cursors.count(key) > 0; }
  std::size_t size() const { return m_cursors.size(); }

 private:
  std::map<QString, QCursor> m_cursors;
};

// A cursor built into the program: ids "-1" (default) and "-2" (forbidden).
class PredefinedCursor {
 public:
  PredefinedCursor(QByteArray base64Png, QString id, std::function<double(double)> hotxGetter,
                   std::function<double(double)> hotyGetter);
  // None until registered (or when the image failed to decode).
  const CursorData* cache() const { return m_cache ? &*m_cache : nullptr; }
  CursorData* cache() { return m_cache ? &*m_cache : nullptr; }
  const QImage& image() const { return m_image; }
  const QString& id() const { return m_id; }
  // Fills the image and the record; the window runs it once after construction.
  void registerImage();

 private:
  QString m_id;
  std::function<double(double)> m_hotxGetter;
  std::function<double(double)> m_hotyGetter;
  QImage m_decoded;
  QImage m_image;
  std::optional<CursorData> m_cache;
};

// What the cursor models of one window share.
struct CursorWindowShared {
  CursorWindowShared();
  CustomCursorRegistry registry;
  int nextInstanceSerial = 0;
  PredefinedCursor preDefaultCursor;
  PredefinedCursor preForbiddenCursor;
};

// The native cursor to show, or none to leave it to the views below.
using CursorChoice = std::optional<QCursor>;

// What the cursor reads of its session. Members left empty count as absent.
struct CursorSession {
  QUuid sessionId;
  std::function<std::optional<QRectF>()> displaysRect;
  std::function<bool()> touchMode;
  std::function<QString()> peerPlatform;
  // The pointer input sends the mouse to a remote point.
  std::function<void(double x, double y)> moveMouse;
  std::function<void(bool)> setRemoteCursorMoved;
  std::function<bool()> showsRemoteCursor;
  std::function<QCoro::Task<std::optional<generated_bridge::CursorShape>>(QString id)> fetchCursorShape;
  // The window's size, used without a canvas.
  std::function<QSizeF()> windowSize;
  // Fills the list with the other remote windows and answers this window's frame.
  std::function<QCoro::Task<std::optional<QRectF>>(std::vector<RemoteWindowCoords>& list)>
      fillRemoteWindowCoords;
  // Monotonic milliseconds; a steady clock when empty.
  std::function<std::int64_t()> nowMs;
};

class CursorModel : public QObject {
  Q_OBJECT
 public:
  CursorModel(CursorSession session, CursorWindowShared& shared, CanvasModel* canvas,
              QObject* parent = nullptr);
  ~CursorModel() override;

  // Position on the remote desktop.
  double x = -10000;
  double y = -10000;
  double displayOriginX = 0;
  double displayOriginY = 0;
  std::optional<std::int64_t> connectionTime;
  bool gotMouseControl = true;
  std::int64_t lastPeerMouse = 0;
  std::optional<QRectF> windowFrame;
  std::vector<RemoteWindowCoords> remoteWindowCoords;
  std::optional<QRectF> overlayRect;
  bool overlayAdjust = false;
  std::vector<QRectF> blockedRects;
  bool blockAll = false;
  bool lastMoveBlocked = false;
  QString peerId;

  void updateCursorPosition(const QJsonObject& event, const QString& peerId);
  bool isConnIn2Secs();
  bool isPeerControlProtected() const;
  QPointF offset() const { return {x, y}; }
  void updateDisplayOrigin(double ox, double oy, bool updateCursorPos = true);

  QRectF getVisibleRect() const;
  std::optional<QPointF> getRemotePosInRect(QPointF local) const;
  bool isInRemoteRect(QPointF local) const { return getRemotePosInRect(local).has_value(); }
  // The local view position of a remote point: the inverse of the mapping above.
  QPointF localOf(QPointF remote) const;
  bool move(double px, double py);
  void moveLocal();
  bool shouldBlock(double px, double py) const;
  double scale() const;
  double devicePixelRatio() const;

  QCoro::Task<void> updatePan(QPointF delta, QPointF local, bool touchMode = true);
  QCoro::Task<void> trySetRemoteWindowCoords();
  void clearRemoteWindowCoords();

  // Shapes.
  const QString& id() const { return m_id; }
  void setId(const QString& id);
  // The current image; starts fetching its shape again when only the data is kept.
  const QImage& image();
  double hotx = 0;
  double hoty = 0;
  CursorData* cache() const { return m_cache; }
  const std::map<QString, CursorData>& cacheMap() const { return m_cacheMap; }
  std::vector<QString> imageIds() const;
  const std::set<QString>& cachedKeys() const { return m_cachedKeys; }
  const std::set<QString>& registeredIds() const { return m_registeredIds; }
  const std::list<QString>& keptPixelIds() const { return m_keptPixelIds; }
  const std::optional<QString>& unavailableId() const { return m_unavailableId; }
  const std::set<QString>& restoringIds() const { return m_restoringIds; }
  int generation() const { return m_generation; }
  int instanceSerial() const { return m_instanceSerial; }

  void updateCursorData(const QString& id, double hotx, double hoty, int width, int height,
                        const QByteArray& rgba);
  void updateCursorId();
  QCoro::Task<void> restorePixels(QString id);
  bool showsRemoteCursor() const { return m_session.showsRemoteCursor && m_session.showsRemoteCursor(); }
  void disposeImages();
  QString nativeKey(CursorData& data, double scale) const;
  void clear();

  // The native pointer for the data at the scale (Algorithms of the custom-cursor module).
  CursorChoice buildCursorOfCache(CursorData* data, double scale);
  CursorWindowShared& shared() { return m_shared; }

 signals:
  void changed();

 private:
  struct ImageEntry {
    QString id;
    QImage image;
    double hotx;
    double hoty;
  };

  std::int64_t now() const;
  QPointF remotePoint(double px, double py, double adjust) const;
  bool updateCurData();
  void switchedAway(CursorData& data);
  void markUnavailable(const QString& id, int generation);
  CursorChoice lastShown() const;
  std::size_t imageLimit() const { return showsRemoteCursor() ? 64 : 1; }

  CursorSession m_session;
  CursorWindowShared& m_shared;
  QPointer<CanvasModel> m_canvas;

  QString m_id = QStringLiteral("-1");
  QImage m_image;
  std::list<ImageEntry> m_images;  // oldest first
  CursorData* m_cache = nullptr;
  std::map<QString, CursorData> m_cacheMap;
  std::set<QString> m_cachedKeys;
  std::set<QString> m_restoringIds;
  int m_instanceSerial;
  std::set<QString> m_registeredIds;
  std::list<QString> m_keptPixelIds;
  std::optional<QString> m_shownKey;
  std::optional<QString> m_unavailableId;
  int m_generation = 0;
  CallScope m_scope;
};

}  // namespace app::models
