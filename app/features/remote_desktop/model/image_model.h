// ImageModel: the frame a session's view shows. Frames are read in place from the
// core's buffer, copied once into the model's image and released at once, so each
// display has at most one frame in the UI and a slow window slows the stream
// instead of queuing frames.
#pragma once

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/call_scope.h"

namespace app::models {

class PlatformFFI;

// The core's frames of one session, read in place.
struct FrameSource {
  std::function<std::uint64_t(int display)> size;
  // A view of the frame in the core's memory, valid until release.
  std::function<std::optional<std::span<const std::uint8_t>>(int display, std::uint64_t size)> read;
  std::function<void(int display)> release;

  static FrameSource fromPlatform(const PlatformFFI& ffi, QUuid sessionId);
};

// What the image model reads of its session. Members left empty count as absent.
struct ImageSession {
  QUuid sessionId;
  std::function<QString()> peerId;
  // A single display the peer reported; none otherwise.
  std::function<std::optional<QRect>(int display)> displayRect;
  // The canvas and cursor set-up the first image waits for.
  std::function<QCoro::Task<void>()> firstImageSetup;
};

class ImageModel : public QObject {
  Q_OBJECT
 public:
  explicit ImageModel(ImageSession session, QObject* parent = nullptr);

  const QUuid sessionId;
  bool useTextureRender = false;
  // Called once each with the peer id when the first frame arrives.
  std::vector<std::function<void(const QString&)>> callbacksOnFirstImage;

  // The image shown; null for none.
  const QImage& image() const { return m_image; }

  // One frame-ready item of a display: reads the frame, runs `firstFrame`
  // before handing it on, and always releases it.
  QCoro::Task<void> onRgbaItem(FrameSource& source, int display, std::function<void()> firstFrame = {});
  QCoro::Task<void> onRgba(FrameSource& source, int display, std::span<const std::uint8_t> bytes);
  QCoro::Task<void> decodeAndUpdate(int display, std::span<const std::uint8_t> bytes);
  QCoro::Task<void> update(std::optional<QImage> image, std::function<bool()> isCurrentSession = {});
  void disposeImage();
  void setUseTextureRender(bool value);
  void updateUserTextureRender(bool value);
  // Frames decoded and shown so far.
  std::uint64_t framesShown() const { return m_framesShown; }

 signals:
  void changed();

 private:
  ImageSession m_session;
  QImage m_image;
  // The replaced image's memory, kept for the next frame of the same size.
  QImage m_spare;
  std::uint64_t m_framesShown = 0;
  CallScope m_scope;
};

}  // namespace app::models
