// PlatformFFI: a window's binding to the core library. It opens the window's
// call frame, tells the core who the window is, carries the window's global
// event stream with its handler registry, and reads video frames in place.
#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/bridge/native_ports.h"
#include "core/bridge/stream.h"
#include "core/bridge/velmoran_wire.h"

namespace app::generated_bridge {
class VelmoranImpl;
}

namespace app::models {

class PlatformFFI {
 public:
  // Handles one global event; completes when it has handled it.
  using EventHandler = std::function<QCoro::Task<void>(const QJsonObject& event)>;

  // `windowId` goes into the event stream's app type of a remote-desktop window.
  explicit PlatformFFI(int windowId,
                       generated_bridge::SymbolLookup lookup = generated_bridge::processSymbolLookup());
  ~PlatformFFI();
  PlatformFFI(const PlatformFFI&) = delete;
  PlatformFFI& operator=(const PlatformFFI&) = delete;

  // The window's start-up with its app type ("main", "cm", "remote", "file transfer",
  // "view camera", "port forward", "terminal"). A failing step is logged and ends it
  // early; the task still completes normally.
  QCoro::Task<void> init(QString appType);

  // Both throw before init has set them.
  const QString& appType() const;
  generated_bridge::VelmoranImpl& ffiBind() const;
  bool isMain() const { return appType() == QLatin1String("main"); }
  const QString& documentsDirectory() const { return m_documentsDirectory; }

  bool registerEventHandler(const QString& name, const QString& tag, EventHandler handler,
                            bool replace = false);
  void unregisterEventHandler(const QString& name, const QString& tag);
  // Runs the handlers of the event's "name" one after another; false when it has none.
  QCoro::Task<bool> tryHandle(QJsonObject event);
  // The fallback for global events no handler takes; the last one set wins.
  void setEventCallback(EventHandler callback) { m_eventCallback = std::move(callback); }

  // The display's current frame without a copy, valid until nextRgba; none when
  // the core has none (or the frame reader is missing).
  std::optional<std::span<const std::uint8_t>> getRgba(const QUuid& sessionId, int display,
                                                       std::size_t length) const;
  std::uint64_t getRgbaSize(const QUuid& sessionId, int display) const;
  void nextRgba(const QUuid& sessionId, int display) const;
  // A handle of 0 detaches the display's texture.
  void registerGpuTexture(const QUuid& sessionId, int display, std::uintptr_t handle) const;
  void registerPixelbufferTexture(const QUuid& sessionId, int display, std::uintptr_t handle) const;
  QString translate(const QString& name, const QString& locale) const;
  // Native method calls of other platforms; there are none here.
  QCoro::Task<bool> invokeMethod(QString method);

 private:
  using FrameReader = const std::uint8_t* (*)(const char* sessionId, std::int32_t display);
  using Tagged = std::vector<std::pair<QString, EventHandler>>;

  void openGlobalEventStream();
  QCoro::Task<void> dispatchGlobalEvent(QString text);
  Tagged* handlersOf(const QString& name);

  int m_windowId;
  generated_bridge::SymbolLookup m_lookup;
  std::optional<QString> m_appType;
  QString m_documentsDirectory;
  FrameReader m_frameReader = nullptr;
  // Insertion order on both levels.
  std::vector<std::pair<QString, Tagged>> m_handlers;
  EventHandler m_eventCallback;

  // Declared in this order so that the stream and the frame go before the ports.
  generated_bridge::PortHub m_ports;
  std::unique_ptr<generated_bridge::VelmoranImpl> m_ffiBind;
  generated_bridge::Subscription m_globalEvents;
};

}  // namespace app::models
