// RemoteImageView: paints a session's remote screen under the canvas's offset,
// scale and scroll position, draws the remote cursor over it when asked, and
// chooses the local pointer shown over the picture.
#pragma once

#include <QProperty>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "features/remote_desktop/view/scroll_bar_axis.h"

class QPainter;
class QScrollBar;

namespace app::models {
class TextureModel;
class CanvasModel;
class CursorModel;
class ImageModel;
}  // namespace app::models

namespace app::desktop::widgets {

// A display of the peer that the view shows: its place on the peer's desktop and its scale.
struct ShownDisplay {
  QRect rect;
  double scale = 1;
};

// What the view reads of the peer beyond its models. Members left empty count as absent.
struct RemoteImagePeer {
  std::function<QString()> platform;
  // The current display index; -1 while all displays are shown together.
  std::function<int()> currentDisplay;
  // The scale of the first shown display; none without one.
  std::function<std::optional<double>()> firstDisplayScale;
  // The shown displays on the peer's desktop, in order.
  std::function<std::vector<ShownDisplay>()> shownDisplays;
};

class RemoteImageView : public QWidget {
  Q_OBJECT
 public:
  RemoteImageView(models::ImageModel& image, models::CanvasModel& canvas, models::CursorModel& cursor,
                  RemoteImagePeer peer, QWidget* parent = nullptr);
  ~RemoteImageView() override;

  // The page binds these to its own states.
  QProperty<bool> zoomCursor{false};
  QProperty<bool> cursorOverImage{false};
  QProperty<bool> keyboardEnabled{true};
  QProperty<bool> remoteCursorMoved{false};
  QProperty<bool> relativeMouseMode{false};
  QProperty<bool> showRemoteCursor{false};
  // The scale of the display under the pointer, followed only for a Linux peer
  // whose displays are all shown: its cursor is drawn at that display's scale.
  QProperty<double> cursorDisplayScale{1};
  // Set when the peer's cursor shows again after the peer moved it.
  std::function<void()> onFirstEnterImage;

  // Frames drawn into textures, shown while the image model asks for them or all
  // displays are shown together.
  void setTextures(models::TextureModel* textures) { m_textures = textures; }

  // The scale the native pointer is built at.
  double desktopCursorScale() const;
  // Where the picture's top-left lies in the view, and its scale there.
  QPointF pictureOrigin() const;
  double pictureScale() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  struct Placed {
    QRectF target;
    int index;
    double scale;
  };
  // Where each shown display's texture lies in the view.
  std::vector<Placed> textureTargets(QPointF origin) const;
  void trackDisplayUnder(QPointF position);
  bool scrolling() const;
  bool showsTextures() const;
  void paintTextures(QPainter& p, QPointF origin, double f);
  // The view pixels the frame image covers whole.
  static QRect imageCover(QSize image, QPointF origin, double f);
  void paintImage(QPainter& p, const QImage& image, QPointF origin, double f);
  void paintRemoteCursor(QPainter& p, double f);
  void layoutScrollBars();
  void scheduleViewStyleUpdate();
  void refreshCursor();
  double displayScaleOf(double value) const;

  models::ImageModel& m_image;
  models::CanvasModel& m_canvas;
  models::CursorModel& m_cursor;
  models::TextureModel* m_textures = nullptr;
  RemoteImagePeer m_peer;
  QScrollBar* m_horizontal;
  QScrollBar* m_vertical;
  ScrollBarAxis m_horizontalAxis{m_horizontal};
  ScrollBarAxis m_verticalAxis{m_vertical};
  bool m_hiddenForRemoteMove = false;
  bool m_updateScheduled = false;
  QSize m_reportedSize;
  double m_reportedRatio = 0;
  std::vector<QPropertyNotifier> m_notifiers;
};

}  // namespace app::desktop::widgets
