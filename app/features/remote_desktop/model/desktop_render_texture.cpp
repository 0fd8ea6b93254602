/*
 * Gives each display a pixel buffer that the core fills and a texture id that the view reads.
 * updateCurrentDisplay decides which displays have a buffer. create makes the texture under a
 * fresh key, publishes its id through the display's control and registers the record's address;
 * from then on frames arrive in submit. Teardown runs in the opposite order: the address is
 * withdrawn, a grace time passes, and only then does the renderer drop the texture.
 */
#include "features/remote_desktop/model/desktop_render_texture.h"

#include <QCoroTimer>
#include <QDebug>
#include <QMutexLocker>
#include <cstring>

#include <thread_handoff/qt_post.h>

#include "features/remote_desktop/log.h"

namespace app::models {

// The record carries this object's address as the context that submit casts back, so it is usable
// only while the object lives.
RgbaTexture::RgbaTexture(std::int64_t id) : id(id), m_record{this, &RgbaTexture::submit} {}

// The copy made under the lock shares the pixels and raises their reference count, which is how
// submit notices a reader through isDetached.
QImage RgbaTexture::image() const {
  QMutexLocker guard(&m_lock);
  return m_image;
}

void RgbaTexture::submit(void* ctx, const std::uint8_t* bgra, std::int32_t width, std::int32_t height,
                         std::int32_t stride) {
  auto* self = static_cast<RgbaTexture*>(ctx);
  // A malformed frame is dropped and the last image stays. A row needs at least width * 4 bytes,
  // so 1920 pixels need a stride of 7680.
  if (width <= 0 || height <= 0 || stride < width * 4 || !bgra) return;
  QMutexLocker guard(&self->m_lock);
  // A reader still holding the last frame keeps it; the next write goes to new memory.
  if (self->m_image.width() != width || self->m_image.height() != height || !self->m_image.isDetached())
    self->m_image = QImage(width, height, QImage::Format_RGB32);
  if (self->m_image.isNull()) return;
  // Copied row by row because the source rows may be padded: with width 100 and stride 512, 400
  // bytes are taken and 112 skipped.
  for (int y = 0; y < height; ++y)
    std::memcpy(self->m_image.scanLine(y),
                bgra + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                static_cast<std::size_t>(width) * 4);
  // Frames written while an announcement waits are merged into it: three quick writes give one
  // frameReady, and its reader finds the third.
  if (self->m_announced) return;
  self->m_announced = true;
  thread_handoff::postCall(self, [self] {
    {
      // The flag is cleared before the signal, so a frame written while the slots run is announced
      // again. The lock is released first because a slot may call image(), which takes the same
      // non-recursive mutex.
      QMutexLocker again(&self->m_lock);
      self->m_announced = false;
    }
    emit self->frameReady();
  });
}

// Ids count up from 1 and are not reused, so they never meet the -1 that stands for no texture. A
// texture already held under the key is replaced and released.
std::int64_t RgbaTextureRenderer::create(int key) {
  const std::int64_t id = m_nextId++;
  m_textures.insert_or_assign(
      key, std::unique_ptr<RgbaTexture, void (*)(RgbaTexture*)>(new RgbaTexture(id), [](RgbaTexture* t) {
        t->deleteLater();  // an announcement may still be queued
      }));
  return id;
}

std::optional<std::uintptr_t> RgbaTextureRenderer::nativePointer(int key) const {
  auto it = m_textures.find(key);
  if (it == m_textures.end()) return std::nullopt;
  return it->second->nativePointer();
}

void RgbaTextureRenderer::close(int key) {
  m_textures.erase(key);
}

RgbaTexture* RgbaTextureRenderer::byId(std::int64_t id) const {
  for (const auto& [key, texture] : m_textures)
    if (texture->id == id) return texture.get();
  return nullptr;
}

// The view follows textureId alone, so it is recomputed whenever the kind or an id changes.
// Choosing a kind that has no id yet publishes -1.
void TextureControl::setTextureType(bool gpu) {
  isGpuTexture = gpu;
  textureId = gpu ? gpuTextureId : rgbaTextureId;
}

void TextureControl::setRgbaTextureId(int id) {
  rgbaTextureId = id;
  textureId = isGpuTexture ? gpuTextureId : id;
}

void TextureControl::setGpuTextureId(int id) {
  gpuTextureId = id;
  textureId = isGpuTexture ? id : rgbaTextureId;
}

TextureModel::TextureModel(TextureSession session, RgbaTextureRenderer& renderer)
    : m_session(std::move(session)), m_renderer(renderer) {}

TextureModel::~TextureModel() {
  *m_alive = false;
}

TextureControl& TextureModel::ensureControl(int display) {
  auto& control = m_controls[display];
  if (!control) control = std::make_unique<TextureControl>();
  return *control;
}

void TextureModel::setTextureType(int display, bool gpu) {
  qCDebug(lcRemoteDesktop).noquote()
      << QStringLiteral("setTextureType: display=%1, isGpuTexture=%2").arg(display).arg(gpu);
  ensureControl(display).setTextureType(gpu);
  // Without multi-UI support the current display takes the same kind too: a report for display 1
  // while 0 is current sets both.
  if (m_session.supportsMultiUiSession && m_session.supportsMultiUiSession()) return;
  const auto current = m_session.currentDisplay ? m_session.currentDisplay() : std::nullopt;
  if (current && *current != display) {
    qCDebug(lcRemoteDesktop).noquote()
        << QStringLiteral("setTextureType: currentDisplay=%1, isGpuTexture=%2").arg(*current).arg(gpu);
    ensureControl(*current).setTextureType(gpu);
  }
}

void TextureModel::updateCurrentDisplay(int display) {
  // -1 asks for all the shown displays and removes none. Any other value keeps one: display 1 of 3
  // creates 1 and removes 0 and 2.
  if (display == -1) {
    const int shown = m_session.shownDisplayCount ? m_session.shownDisplayCount() : 0;
    for (int i = 0; i < shown; ++i) tryCreateTexture(i);
    return;
  }
  tryCreateTexture(display);
  const int all = m_session.peerDisplayCount ? m_session.peerDisplayCount() : 0;
  for (int i = 0; i < all; ++i)
    if (i != display) tryRemoveTexture(i);
}

void TextureModel::tryCreateTexture(int display) {
  if (m_pixelbuffer.count(display)) return;
  auto texture = std::make_shared<Pixelbuffer>();
  m_pixelbuffer[display] = texture;
  create(*texture, display);
  // GPU textures: only when the core reports them, and this runner registers no GPU renderer.
}

void TextureModel::tryRemoveTexture(int display) {
  // References handed out by ensureControl for this display end here; a later call starts a new
  // control with its ids at -1.
  m_controls.erase(display);
  auto it = m_pixelbuffer.find(display);
  if (it == m_pixelbuffer.end()) return;
  (void)destroy(it->second, true);  // not waited for
  m_pixelbuffer.erase(it);
}

void TextureModel::create(Pixelbuffer& t, int display) {
  t.display = display;
  t.textureKey = m_session.nextTextureKey ? m_session.nextTextureKey() : -1;
  t.sessionId = m_session.sessionId;
  const std::int64_t id = t.textureKey >= 0 ? m_renderer.create(t.textureKey) : -1;
  t.textureId = id;
  if (id == -1) return;
  // The id is published before the address is registered, so the view's control already names the
  // texture when the core can first write.
  setRgbaTextureId(display, static_cast<int>(id));
  const auto pointer = m_renderer.nativePointer(t.textureKey);
  if (!pointer) return;
  if (m_session.registerPixelbufferTexture) m_session.registerPixelbufferTexture(display, *pointer);
  qCDebug(lcRemoteDesktop).noquote()
      << QStringLiteral("create pixelbuffer texture: peerId: %1 display:%2, textureId:%3, texturePtr:%4")
             .arg(m_session.peerId ? m_session.peerId() : QString())
             .arg(display)
             .arg(id)
             .arg(*pointer);
}

// Owns its share of the entry, since tryRemoveTexture erases the map's share while this still
// waits. The destroying flag turns away a second call during the wait, and a key of -1 one after
// the end.
QCoro::Task<void> TextureModel::destroy(std::shared_ptr<Pixelbuffer> t, bool unregister) {
  if (t->destroying || t->textureKey == -1 || !t->sessionId) co_return;
  t->destroying = true;
  const std::weak_ptr<bool> alive = m_alive;
  if (unregister) {
    // A pointer of 0 withdraws the texture; the core may still be inside a write.
    if (m_session.registerPixelbufferTexture) m_session.registerPixelbufferTexture(t->display, 0);
    co_await QCoro::sleepFor(m_session.withdrawGrace);
    // The model may have gone during the wait, and m_renderer and m_session are reached through
    // it.
    if (alive.expired()) co_return;
  }
  m_renderer.close(t->textureKey);
  t->textureKey = -1;
  t->destroying = false;
  qCDebug(lcRemoteDesktop).noquote()
      << QStringLiteral("destroy pixelbuffer texture: peerId: %1 display:%2, textureId:%3")
             .arg(m_session.peerId ? m_session.peerId() : QString())
             .arg(t->display)
             .arg(t->textureId.value_or(-1));
}

QCoro::Task<void> TextureModel::onRemotePageDispose(bool closeSession) {
  const std::weak_ptr<bool> alive = m_alive;
  std::vector<std::shared_ptr<Pixelbuffer>> textures;
  // Copied first because the map may change while a destroy is awaited. The textures go one after
  // another, so closing a session with three takes about 300 ms at the default grace.
  for (const auto& [display, t] : m_pixelbuffer) textures.push_back(t);
  for (const auto& t : textures) {
    co_await destroy(t, closeSession);
    if (alive.expired()) co_return;
  }
}

}  // namespace app::models
