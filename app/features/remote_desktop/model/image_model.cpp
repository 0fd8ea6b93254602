/*
 * Carries a frame from the core's memory to the image the view shows. onRgbaItem reads the frame,
 * onRgba has it decoded and then releases it, and update swaps it in and signals the change. Two
 * buffers take turns: the image replaced in m_image becomes m_spare, which the next decode may
 * reuse.
 */
#include "features/remote_desktop/model/image_model.h"

#include <QDebug>
#include <QPointer>

#include "core/image.h"
#include "core/native_model.h"
#include "features/remote_desktop/log.h"

namespace app::models {

FrameSource FrameSource::fromPlatform(const PlatformFFI& ffi, QUuid sessionId) {
  // The three functions keep this plain pointer, so the platform object must outlive the source.
  const PlatformFFI* p = &ffi;
  return {[p, sessionId](int display) { return p->getRgbaSize(sessionId, display); },
          [p, sessionId](int display, std::uint64_t size) {
            return p->getRgba(sessionId, display, static_cast<std::size_t>(size));
          },
          [p, sessionId](int display) { p->nextRgba(sessionId, display); }};
}

ImageModel::ImageModel(ImageSession session, QObject* parent)
    : QObject(parent), sessionId(session.sessionId), m_session(std::move(session)) {}

// The source is held by reference across the awaits and must live until the task ends. An empty or
// unreadable frame is released without running firstFrame.
QCoro::Task<void> ImageModel::onRgbaItem(FrameSource& source, int display, std::function<void()> firstFrame) {
  const std::uint64_t size = source.size(display);
  if (size == 0) {
    source.release(display);
    co_return;
  }
  const auto bytes = source.read(display, size);
  if (!bytes) {
    source.release(display);
    co_return;
  }
  if (firstFrame) firstFrame();
  co_await onRgba(source, display, *bytes);
}

QCoro::Task<void> ImageModel::onRgba(FrameSource& source, int display, std::span<const std::uint8_t> bytes) {
  // Errors are caught here so that the release below is still reached; without it the display
  // would get no further frame.
  try {
    co_await decodeAndUpdate(display, bytes);
  } catch (const std::exception& e) {
    qCWarning(lcRemoteDesktop).noquote() << "onRgba error: " + QString::fromUtf8(e.what());
  }
  // Only now may the core reuse or free the bytes and send the next frame.
  source.release(display);
}

QCoro::Task<void> ImageModel::decodeAndUpdate(int display, std::span<const std::uint8_t> bytes) {
  const QString peerId = m_session.peerId ? m_session.peerId() : QString();
  const auto rect = m_session.displayRect ? m_session.displayRect(display) : std::nullopt;
  const int width = rect ? rect->width() : 0;
  const int height = rect ? rect->height() : 0;
  auto image =
      utils::decodeImageFromPixels(bytes, width, height, utils::PixelFormat::bgra8888, std::move(m_spare));
  // Puts the moved-from image back into a known empty state.
  m_spare = QImage();
  if (!image) {
    if (width > 0 && height > 0)
      qCDebug(lcRemoteDesktop).noquote()
          << QStringLiteral("frame of display %1 has %2 bytes, not %3x%4x4: dropped")
                 .arg(display)
                 .arg(bytes.size())
                 .arg(width)
                 .arg(height);
    // The image shown before stays in place when a frame is dropped.
    co_return;
  }
  if ((m_session.peerId ? m_session.peerId() : QString()) != peerId)
    co_return;  // the session changed meanwhile
  co_await update(std::move(image));
}

QCoro::Task<void> ImageModel::update(std::optional<QImage> image, std::function<bool()> isCurrentSession) {
  if (image && isCurrentSession && !isCurrentSession()) co_return;
  // Runs only while no image is held, so also for the first frame after disposeImage. The frame is
  // not yet released, so its display waits for the set-up too.
  if (m_image.isNull() && image) {
    // Ended when this model goes, whatever the setup waits on.
    if (m_session.firstImageSetup)
      co_await m_scope.run([this] { return cancellable(m_session.firstImageSetup()); });
    // Asked again because the session may have changed during the set-up.
    if (image && isCurrentSession && !isCurrentSession()) co_return;
  }
  // The replaced image goes at once; its memory serves the next frame when nobody else holds it.
  m_spare = std::exchange(m_image, image.value_or(QImage()));
  // Clearing the image also frees the spare memory, and it neither counts a frame nor emits
  // changed.
  if (!image) m_spare = QImage();
  if (!m_image.isNull()) {
    ++m_framesShown;
    emit changed();
  }
}

void ImageModel::disposeImage() {
  m_image = QImage();
  m_spare = QImage();
}

// Emits even when the value stays the same, unlike updateUserTextureRender.
void ImageModel::setUseTextureRender(bool value) {
  useTextureRender = value;
  emit changed();
}

void ImageModel::updateUserTextureRender(bool value) {
  if (value == useTextureRender) return;
  useTextureRender = value;
  emit changed();
}

}  // namespace app::models
