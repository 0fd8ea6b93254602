// The picture of one session: its image, texture, canvas and cursor models,
// joined to the session container through its picture seam. The window's
// predefined cursors, native cursor registry and texture renderer are shared by
// all sessions of the window (kept in its dependency container).
#pragma once

#include <memory>

#include "session/session_hooks.h"

namespace app {
class WindowContext;
}

namespace app::models {

class CanvasModel;
class CursorModel;
struct CursorWindowShared;
class FFI;
class ImageModel;
class RgbaTextureRenderer;
class TextureModel;

class SessionPicture : public PictureHooks {
 public:
  explicit SessionPicture(FFI& ffi);
  ~SessionPicture() override;

  CanvasModel& canvas() { return *m_canvas; }
  CursorModel& cursor() { return *m_cursor; }
  ImageModel& image() { return *m_image; }
  TextureModel& textures() { return *m_textures; }

  QCoro::Task<void> onRgba(int display, std::span<const std::uint8_t> bytes) override;
  bool hasImage() const override;
  void clearImage() override;
  void updateUserTextureRender() override;
  void setUseTextureRender(bool on) override;
  void setTextureType(int display, bool gpuTexture) override;
  void updateCurrentTextureDisplay(int display) override;
  QCoro::Task<void> onFirstImage(const QString& peerId) override;
  void removeFirstImageCallbacks() override;
  void setPeerId(const QString& peerId) override;
  void setCurrentCursorId(const QString& id) override;
  QCoro::Task<void> updateCursorData(const QString& id, int hotx, int hoty, int width, int height,
                                     QByteArray rgba) override;
  void updateCursorId(const QJsonObject& event) override;
  QCoro::Task<void> updateCursorPosition(const QJsonObject& event, const QString& peerId) override;
  void updateDisplayOrigin(double x, double y, bool updateCursorPos) override;
  QCoro::Task<void> updateViewStyle(bool refreshMousePos) override;
  void tryUpdateScrollStyle(std::chrono::milliseconds delay) override;
  CanvasConfig canvasConfig() const override;
  void clear() override;

 private:
  FFI& m_ffi;
  std::unique_ptr<CanvasModel> m_canvas;
  std::unique_ptr<ImageModel> m_image;
  std::unique_ptr<CursorModel> m_cursor;
  std::unique_ptr<TextureModel> m_textures;
  bool m_firstImageCallbacksRun = false;
};

// Makes the session's picture models and installs them in the container.
SessionPicture& installSessionPicture(FFI& ffi);

// Asks the main window to move the local pointer by (dx, dy): whether it moved.
// A call that fails (the main window gone) throws.
QCoro::Task<bool> bumpMouseThroughMainWindow(WindowContext& ctx, int dx, int dy);

}  // namespace app::models
