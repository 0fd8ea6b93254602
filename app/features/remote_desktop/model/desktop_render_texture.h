// Render textures per display: the core draws a display's frames straight into a
// texture, and the view shows the texture by its id. On this platform a texture is
// a BGRA buffer of the window's RGBA texture renderer; the GPU renderer is not
// registered, so GPU textures are asked for only when the core reports them.
#pragma once

#include <core_abi/pixelbuffer_texture.h>
#include <QCoroTask>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace app::models {

// One texture: the core writes frames into it from its own thread; each write is
// announced on the window's thread, at most one announcement waiting at a time.
class RgbaTexture : public QObject {
  Q_OBJECT
 public:
  explicit RgbaTexture(std::int64_t id);
  const std::int64_t id;
  // The record handed to the core.
  std::uintptr_t nativePointer() { return reinterpret_cast<std::uintptr_t>(&m_record); }
  // The last frame written; shares its pixels until the next write.
  QImage image() const;

 signals:
  void frameReady();

 private:
  static void submit(void* ctx, const std::uint8_t* bgra, std::int32_t width, std::int32_t height,
                     std::int32_t stride);

  glim_pixelbuffer_texture m_record;
  // The one lock of the picture pipeline: the core's thread writes what the window reads.
  mutable QMutex m_lock;
  QImage m_image;
  bool m_announced = false;
};

// The window's RGBA texture renderer: create a texture for a key, its native pointer, close it.
class RgbaTextureRenderer {
 public:
  // The texture's id.
  std::int64_t create(int key);
  std::optional<std::uintptr_t> nativePointer(int key) const;
  void close(int key);
  RgbaTexture* byId(std::int64_t id) const;

 private:
  std::int64_t m_nextId = 1;
  std::map<int, std::unique_ptr<RgbaTexture, void (*)(RgbaTexture*)>> m_textures;
};

// The view-facing state of one display: which texture id the core draws into.
struct TextureControl {
  QProperty<int> textureId{-1};
  int rgbaTextureId = -1;
  int gpuTextureId = -1;
  bool isGpuTexture = false;

  void setTextureType(bool gpu);
  void setRgbaTextureId(int id);
  void setGpuTextureId(int id);
};

// What the texture model reads of its session. Members left empty count as absent.
struct TextureSession {
  QUuid sessionId;
  std::function<QString()> peerId;
  std::function<int()> shownDisplayCount;
  std::function<int()> peerDisplayCount;
  std::function<bool()> supportsMultiUiSession;
  std::function<std::optional<int>()> currentDisplay;
  std::function<int()> nextTextureKey;
  std::function<void(int display, std::uintptr_t pointer)> registerPixelbufferTexture;
  std::function<void(int display, std::uintptr_t output)> registerGpuTexture;
  bool gpuTextureRenderSupported = false;
  // Time for the core to stop writing into a withdrawn texture; 100 ms.
  std::chrono::milliseconds withdrawGrace{100};
};

class TextureModel {
 public:
  TextureModel(TextureSession session, RgbaTextureRenderer& renderer);
  ~TextureModel();

  void updateCurrentDisplay(int display);
  void setTextureType(int display, bool gpu);
  void setRgbaTextureId(int display, int id) { ensureControl(display).setRgbaTextureId(id); }
  void setGpuTextureId(int display, int id) { ensureControl(display).setGpuTextureId(id); }
  TextureControl& ensureControl(int display);
  QProperty<int>& getTextureId(int display) { return ensureControl(display).textureId; }
  // Releases every texture, withdrawing them from the core when the session closes.
  QCoro::Task<void> onRemotePageDispose(bool closeSession);

  bool hasControl(int display) const { return m_controls.count(display) > 0; }
  bool hasPixelbufferTexture(int display) const { return m_pixelbuffer.count(display) > 0; }
  RgbaTextureRenderer& renderer() { return m_renderer; }

 private:
  struct Pixelbuffer {
    int textureKey = -1;
    int display = 0;
    std::optional<QUuid> sessionId;
    bool destroying = false;
    std::optional<std::int64_t> textureId;
  };
  void create(Pixelbuffer& t, int display);
  QCoro::Task<void> destroy(std::shared_ptr<Pixelbuffer> t, bool unregister);
  void tryCreateTexture(int display);
  void tryRemoveTexture(int display);

  TextureSession m_session;
  RgbaTextureRenderer& m_renderer;
  std::map<int, std::unique_ptr<TextureControl>> m_controls;
  std::map<int, std::shared_ptr<Pixelbuffer>> m_pixelbuffer;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace app::models
