/*
 * Paints a remote session's picture and cursor, and picks the local pointer's shape over it. The
 * canvas model supplies scale, offset and scroll style, the image model or the display textures
 * supply pixels, and the cursor model supplies shapes. Changes in the models or the public
 * properties lead to a repaint, a new pointer shape or both. Going the other way, a resize is
 * reported to the canvas, and the scroll bars are lent to it through two axis objects while they
 * are needed.
 */
#include "features/remote_desktop/view/remote_image_view.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "features/remote_desktop/model/canvas_model.h"
#include "features/remote_desktop/model/cursor_model.h"
#include "features/remote_desktop/model/desktop_render_texture.h"
#include "features/remote_desktop/model/image_model.h"

namespace app::desktop::widgets {

namespace {

constexpr int kScrollBarThickness = 12;

}  // namespace

RemoteImageView::RemoteImageView(models::ImageModel& image, models::CanvasModel& canvas,
                                 models::CursorModel& cursor, RemoteImagePeer peer, QWidget* parent)
    : QWidget(parent),
      m_image(image),
      m_canvas(canvas),
      m_cursor(cursor),
      m_peer(std::move(peer)),
      m_horizontal(new QScrollBar(Qt::Horizontal, this)),
      m_vertical(new QScrollBar(Qt::Vertical, this)) {
  // Qt then skips clearing the widget first, so paintEvent() has to cover every pixel itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  for (QScrollBar* bar : {m_horizontal, m_vertical}) {
    bar->hide();
    connect(bar, &QScrollBar::valueChanged, this, [this] {
      m_canvas.updateScrollPercent();
      update();
    });
  }
  connect(&m_image, &models::ImageModel::changed, this, qOverload<>(&QWidget::update));
  connect(&m_canvas, &models::CanvasModel::changed, this, [this] {
    layoutScrollBars();
    refreshCursor();
    update();
  });
  // The pointer shape is always renewed, but a repaint is needed only when the remote cursor is
  // drawn into the picture.
  connect(&m_cursor, &models::CursorModel::changed, this, [this] {
    refreshCursor();
    if (showRemoteCursor) update();
  });
  auto refresh = [this] {
    refreshCursor();
    update();
  };
  for (QProperty<bool>* flag : {&zoomCursor, &cursorOverImage, &keyboardEnabled, &remoteCursorMoved,
                                &relativeMouseMode, &showRemoteCursor})
    m_notifiers.push_back(flag->addNotifier(refresh));
  // This scale affects only the pointer shape, so no repaint follows.
  m_notifiers.push_back(cursorDisplayScale.addNotifier([this] { refreshCursor(); }));
}

// The canvas holds plain pointers to this view's axes, which die with it. The comparison leaves
// alone any axes that another object has set since.
RemoteImageView::~RemoteImageView() {
  if (m_canvas.horizontal == &m_horizontalAxis) m_canvas.horizontal = nullptr;
  if (m_canvas.vertical == &m_verticalAxis) m_canvas.vertical = nullptr;
}

bool RemoteImageView::scrolling() const {
  return m_canvas.imageOverflow.value() && m_canvas.scrollStyle != models::ScrollStyle::scrollauto;
}

// A Linux peer's pixels already include its display scale, so it is divided out: canvas scale 1
// with a display scale of 2 draws at 0.5. Display scales below 1 count as 1.
double RemoteImageView::pictureScale() const {
  double f = m_canvas.scale;
  const QString platform = m_peer.platform ? m_peer.platform() : QString();
  if (platform == QLatin1String("Linux") && m_peer.firstDisplayScale) {
    if (const auto s = m_peer.firstDisplayScale()) f /= std::max(1.0, *s);
  }
  return f;
}

// Without scroll bars the canvas offset is used as it is. Otherwise each axis is handled alone:
// content wider than the view is shifted left by the bar's value, and content 800 wide in a view
// of 1000 is centred at 100.
QPointF RemoteImageView::pictureOrigin() const {
  if (!scrolling()) return {m_canvas.x, m_canvas.y};
  const double s = m_canvas.scale;
  const QSizeF content(m_canvas.getDisplayWidth() * s, m_canvas.getDisplayHeight() * s);
  const QSizeF view = m_canvas.size;
  const double ox = view.width() < content.width() ? -m_horizontal->value()
                                                   : std::floor((view.width() - content.width()) / 2);
  const double oy = view.height() < content.height() ? -m_vertical->value()
                                                     : std::floor((view.height() - content.height()) / 2);
  return {ox, oy};
}

// Sizes are rounded up so that the last partial pixel can be reached: content 1500.2 wide in a
// view of 1000 gives a range of 0 to 501. The horizontal bar stops short of the corner when both
// bars show. The canvas gets an axis only while its bar is in use, and null otherwise.
void RemoteImageView::layoutScrollBars() {
  const bool on = scrolling();
  const double s = m_canvas.scale;
  const QSize content(static_cast<int>(std::ceil(m_canvas.getDisplayWidth() * s)),
                      static_cast<int>(std::ceil(m_canvas.getDisplayHeight() * s)));
  const bool h = on && width() < content.width();
  const bool v = on && height() < content.height();
  m_horizontal->setVisible(h);
  m_vertical->setVisible(v);
  if (h) {
    m_horizontal->setRange(0, content.width() - width());
    m_horizontal->setPageStep(width());
    m_horizontal->setGeometry(0, height() - kScrollBarThickness, width() - (v ? kScrollBarThickness : 0),
                              kScrollBarThickness);
  }
  if (v) {
    m_vertical->setRange(0, content.height() - height());
    m_vertical->setPageStep(height());
    m_vertical->setGeometry(width() - kScrollBarThickness, 0, kScrollBarThickness, height());
  }
  m_canvas.horizontal = h ? &m_horizontalAxis : nullptr;
  m_canvas.vertical = v ? &m_verticalAxis : nullptr;
}

// Places the displays relative to the top-left of their united rectangle, which may be negative.
// Displays at x -1920 and 0 with scale 0.5 land 0 and 960 from the origin. A current display of -1
// means all are shown, so the list position is the texture index; otherwise the current display's
// index is used.
std::vector<RemoteImageView::Placed> RemoteImageView::textureTargets(QPointF origin) const {
  const int current = m_peer.currentDisplay ? m_peer.currentDisplay() : 0;
  const std::vector<ShownDisplay> displays =
      m_peer.shownDisplays ? m_peer.shownDisplays() : std::vector<ShownDisplay>();
  QRect all;
  for (const ShownDisplay& d : displays) all = all.united(d.rect);
  const double s = m_canvas.scale;
  const bool linuxPeer = m_peer.platform && m_peer.platform() == QLatin1String("Linux");
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const ShownDisplay& d = displays[i];
    // A Linux peer's display scale is in its pixels already.
    const double size = linuxPeer ? s / std::max(1.0, d.scale) : s;
    placed.push_back(
        {QRectF((d.rect.x() - all.left()) * s + origin.x(), (d.rect.y() - all.top()) * s + origin.y(),
                d.rect.width() * size, d.rect.height() * size),
         current == -1 ? static_cast<int>(i) : current, d.scale});
  }
  return placed;
}

// The view of all displays is drawn from textures whatever the render setting says, provided there
// are textures.
bool RemoteImageView::showsTextures() const {
  const int current = m_peer.currentDisplay ? m_peer.currentDisplay() : 0;
  return m_textures && (m_image.useTextureRender || current == -1);
}

// Each shown display's texture at its place in the displays' rectangle.
void RemoteImageView::paintTextures(QPainter& p, QPointF origin, double f) {
  // Smoothing is pointless at a scale of 1, where pixels map one to one.
  p.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(f - 1) > 0.001);
  for (const Placed& placed : textureTargets(origin)) {
    models::RgbaTexture* texture =
        m_textures->renderer().byId(m_textures->getTextureId(placed.index).value());
    if (!texture) continue;
    // This runs on every paint, so the unique connection keeps one frame from causing several
    // updates.
    connect(texture, &models::RgbaTexture::frameReady, this, qOverload<>(&QWidget::update),
            Qt::UniqueConnection);
    const QImage frame = texture->image();
    if (!frame.isNull()) p.drawImage(placed.target, frame);
  }
}

// Only the view of all displays of a Linux peer needs this, as each display there can have its own
// scale. Between displays the last scale found is kept.
void RemoteImageView::trackDisplayUnder(QPointF position) {
  const int current = m_peer.currentDisplay ? m_peer.currentDisplay() : 0;
  if (current != -1 || !m_peer.platform || m_peer.platform() != QLatin1String("Linux")) return;
  for (const Placed& placed : textureTargets(pictureOrigin())) {
    if (placed.target.contains(position)) {
      cursorDisplayScale = std::max(1.0, placed.scale);
      return;
    }
  }
}

void RemoteImageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor background = palette().color(QPalette::Window);
  const double f = pictureScale();
  const QPointF origin = pictureOrigin();
  // Nothing can be placed before the canvas has a size. Writing !(f > 0) instead of f <= 0 also
  // catches NaN.
  if (m_canvas.size.width() <= 0 || m_canvas.size.height() <= 0 || !std::isfinite(origin.x()) ||
      !std::isfinite(origin.y()) || !(f > 0)) {
    p.fillRect(rect(), background);
    return;
  }
  if (showsTextures()) {
    p.fillRect(rect(), background);
    paintTextures(p, origin, f);
  } else {
    // Only what the picture leaves uncovered is filled: at 4K a full fill costs
    // as much as the picture itself.
    const QImage& image = m_image.image();
    QRegion uncovered(rect());
    if (!image.isNull()) uncovered -= imageCover(image.size(), origin, f);
    for (const QRect& r : uncovered) p.fillRect(r, background);
    if (!image.isNull()) paintImage(p, image, origin, f);
  }
  // Drawn last so that the cursor lies over the picture in both branches.
  paintRemoteCursor(p, f);
}

namespace {

bool unscaled(double f) {
  return std::abs(f - 1) <= 0.001;
}

// Where the image's top-left lands: whole units of the painter's scaled space.
QPointF imageTopLeft(QPointF origin, double f) {
  // The origin is cut to a multiple of the scale: 101 at scale 2 becomes 50 units, or 100.
  // imageCover() and paintImage() both use this, so the filled region and the picture agree.
  const double used = unscaled(f) ? 1 : f;
  return {std::trunc(origin.x() / used) * used, std::trunc(origin.y() / used) * used};
}

}  // namespace

// Start edges are rounded up and end edges down. An image 101 wide at scale 1.5 starting at 9 ends
// at 160.5, so columns 9 to 159 are covered and column 160 is left to the fill. Without a whole
// covered pixel the result is empty and everything is filled.
QRect RemoteImageView::imageCover(QSize image, QPointF origin, double f) {
  const QPointF at = imageTopLeft(origin, f);
  const double s = unscaled(f) ? 1 : f;
  const double w = image.width() * s, h = image.height() * s;
  // The pixels the picture covers whole; a partly covered edge pixel blends with the fill.
  const int left = static_cast<int>(std::ceil(at.x())), top = static_cast<int>(std::ceil(at.y()));
  const int right = static_cast<int>(std::floor(at.x() + w)),
            bottom = static_cast<int>(std::floor(at.y() + h));
  if (right <= left || bottom <= top) return {};
  return QRect(left, top, right - left, bottom - top);
}

// The painter itself is scaled, so the top-left is divided by the scale again to give painter
// units. Save and restore keep the scale and smoothing away from the cursor drawn afterwards.
void RemoteImageView::paintImage(QPainter& p, const QImage& image, QPointF origin, double f) {
  p.save();
  if (!unscaled(f)) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(f, f);
  }
  const double used = unscaled(f) ? 1 : f;
  p.drawImage(imageTopLeft(origin, f) / used, image);
  p.restore();
}

// Falls back to the default shape when the peer has sent none, taking its centre as the hotspot.
// The hotspot is scaled with the shape so that it stays on the cursor position: a fallback 32 wide
// at zoom 0.5 is moved left by 8.
void RemoteImageView::paintRemoteCursor(QPainter& p, double f) {
  if (showRemoteCursor) {
    const QImage& shape = m_cursor.image();
    const bool own = !shape.isNull();
    const auto& fallback = m_cursor.shared().preDefaultCursor;
    const QImage& drawn = own ? shape : fallback.image();
    if (!drawn.isNull()) {
      const double zoom = zoomCursor ? f : 1;
      const QPointF hot =
          own ? QPointF(m_cursor.hotx, m_cursor.hoty) : QPointF(drawn.width() / 2.0, drawn.height() / 2.0);
      const QPointF at = m_cursor.localOf(m_cursor.offset()) - hot * zoom;
      p.drawImage(QRectF(at, QSizeF(drawn.width() * zoom, drawn.height() * zoom)), drawn);
    }
  }
}

void RemoteImageView::resizeEvent(QResizeEvent*) {
  layoutScrollBars();
  scheduleViewStyleUpdate();
}

// Many layout passes within one frame make one view-style update.
void RemoteImageView::scheduleViewStyleUpdate() {
  const double ratio = devicePixelRatioF();
  // A layout pass that changes neither size nor pixel ratio causes no work.
  if (size() == m_reportedSize && ratio == m_reportedRatio) return;
  m_reportedSize = size();
  m_reportedRatio = ratio;
  if (m_updateScheduled) return;
  m_updateScheduled = true;
  // The timer reads the members when it fires, so widths 800, 900 and 1000 in a row yield a single
  // update with 1000. With this view as context, the call is dropped if the view is destroyed
  // first.
  QTimer::singleShot(0, this, [this] {
    m_updateScheduled = false;
    m_canvas.setAreaSize(QSizeF(m_reportedSize));
    (void)m_canvas.updateViewStyle(true);
  });
}

void RemoteImageView::enterEvent(QEnterEvent* event) {
  // The scale is found before the flag is set, because setting the flag builds the pointer shape
  // from it.
  trackDisplayUnder(event->position());
  cursorOverImage = true;
}

void RemoteImageView::mouseMoveEvent(QMouseEvent* event) {
  trackDisplayUnder(event->position());
  QWidget::mouseMoveEvent(event);
}
void RemoteImageView::leaveEvent(QEvent*) {
  cursorOverImage = false;
}

// Corrects a scale for the peer's first display. With value 0.5 and display scale 2, a Mac OS peer
// gives 1, a Linux peer 0.25 and others 0.5. When all displays are shown, or the scale is unknown,
// the value is unchanged.
double RemoteImageView::displayScaleOf(double value) const {
  const int current = m_peer.currentDisplay ? m_peer.currentDisplay() : 0;
  const auto first = m_peer.firstDisplayScale ? m_peer.firstDisplayScale() : std::nullopt;
  if (current == -1 || !first) return value;
  const QString platform = m_peer.platform ? m_peer.platform() : QString();
  if (platform == QLatin1String("Mac OS")) return value * std::max(1.0, *first);
  if (platform == QLatin1String("Linux")) return value / std::max(1.0, *first);
  return value;
}

// A zooming cursor follows the canvas scale, except in the "original" style; otherwise the shape
// is shown at its own size, divided by the local pixel ratio.
double RemoteImageView::desktopCursorScale() const {
  const QString platform = m_peer.platform ? m_peer.platform() : QString();
  const QString style = m_canvas.viewStyle.style;
  const double r = m_canvas.devicePixelRatio > 0 ? m_canvas.devicePixelRatio : 1;
  const bool zoom = zoomCursor;
  if (!zoom && platform == QLatin1String("Mac OS") &&
      (style == QLatin1String("adaptive") || style == QLatin1String("custom")))
    return 1;
  const int current = m_peer.currentDisplay ? m_peer.currentDisplay() : 0;
  // With all displays shown, the scale under the pointer replaces the first display's. Canvas
  // scale 0.5 over a display of scale 2 gives 0.25.
  if (platform == QLatin1String("Linux") && current == -1) {
    const double under = cursorDisplayScale;
    return zoom && style != QLatin1String("original") ? m_canvas.scale / under : 1 / under / r;
  }
  return zoom && style != QLatin1String("original") ? displayScaleOf(m_canvas.scale) : displayScaleOf(1) / r;
}

// The checks run by priority: outside the image the pointer is left to Qt, and an embedded cursor
// or relative mode hides it. Then comes the forbidden shape without keyboard permission, then
// hiding while the remote side moves the cursor, and last the peer's own shape or the default.
void RemoteImageView::refreshCursor() {
  if (!cursorOverImage) return unsetCursor();
  if (m_canvas.cursorEmbedded() || relativeMouseMode) return setCursor(Qt::BlankCursor);
  const double scale = desktopCursorScale();
  auto& shared = m_cursor.shared();
  models::CursorChoice choice;
  if (!keyboardEnabled) {
    choice = m_cursor.buildCursorOfCache(shared.preForbiddenCursor.cache(), scale);
  } else if (remoteCursorMoved) {
    m_hiddenForRemoteMove = true;
    return setCursor(Qt::BlankCursor);
  } else {
    if (m_hiddenForRemoteMove) {
      // Cleared before the callback, so that a refresh caused by the callback does not call it
      // again.
      m_hiddenForRemoteMove = false;
      if (onFirstEnterImage) onFirstEnterImage();
    }
    models::CursorData* data = m_cursor.cache();
    choice = m_cursor.buildCursorOfCache(data ? data : shared.preDefaultCursor.cache(), scale);
  }
  // No shape could be built, so the inherited pointer is better than a stale one.
  if (choice)
    setCursor(*choice);
  else
    unsetCursor();
}

}  // namespace app::desktop::widgets
