/*
 * Carries out a window's start-up against the core and routes the core's global events to handlers
 * registered by name and tag. init resolves the frame reader, builds the bridge and subscribes to
 * the event stream before it awaits the device calls, so events can arrive while start-up is still
 * under way. Each event text is parsed, offered to its handlers through tryHandle and, when none
 * is registered, passed to the fallback callback. Frames are read through a raw function pointer,
 * while sizes, textures and translations go through ffiBind, which throws until init has built the
 * bridge.
 */
#include "core/native_model.h"

#include <QDebug>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QSysInfo>
#include <stdexcept>

#include "core/bridge/velmoran_impl.h"
#include "core/log.h"

namespace app::models {

PlatformFFI::PlatformFFI(int windowId, generated_bridge::SymbolLookup lookup)
    : m_windowId(windowId), m_lookup(std::move(lookup)) {}

// Defaulted here rather than in the header, where VelmoranImpl is only declared: the unique_ptr
// needs the complete type to delete it.
PlatformFFI::~PlatformFFI() = default;

const QString& PlatformFFI::appType() const {
  if (!m_appType) throw std::logic_error("the app type is not set before init");
  return *m_appType;
}

generated_bridge::VelmoranImpl& PlatformFFI::ffiBind() const {
  if (!m_ffiBind) throw std::logic_error("the core bridge is not open");
  return *m_ffiBind;
}

QCoro::Task<void> PlatformFFI::init(QString appType) {
  // Set before anything else, because isMain and openGlobalEventStream read it through appType,
  // which throws while it is unset.
  m_appType = appType;
  qCDebug(lcCore).noquote() << "initializing FFI " + appType;
  try {
    m_frameReader = reinterpret_cast<FrameReader>(m_lookup("session_get_rgba"));
    if (!m_frameReader)
      throw generated_bridge::SymbolNotFound("symbol not found in the process: session_get_rgba");

    m_documentsDirectory = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // An empty directory does not stop the start-up; the empty text goes on to mainInit.
    if (m_documentsDirectory.isEmpty())
      qCDebug(lcCore).noquote() << "Failed to get documents directory: no such location";

    m_ffiBind = std::make_unique<generated_bridge::VelmoranImpl>(m_ports, m_lookup);
    if (isMain()) (void)m_ffiBind->mainStartIpcUrlServer();  // not waited for
    openGlobalEventStream();

    const QString name = QSysInfo::machineHostName();
    const QString guid = QString::fromUtf8(QSysInfo::machineUniqueId());
    qCDebug(lcCore).noquote() << "_appType:" + appType + ",info1-id:" + guid + ",info2-name:" + name +
                                     ",dir:" + m_documentsDirectory;

    // The calls run strictly one after another, and one that throws skips those after it.
    if (appType == QLatin1String("cm")) co_await m_ffiBind->cmInit();
    co_await m_ffiBind->mainDeviceId(guid);
    co_await m_ffiBind->mainDeviceName(name);
    co_await m_ffiBind->mainSetHomeDir(QString());
    co_await m_ffiBind->mainInit(m_documentsDirectory, QString());
  } catch (const std::exception& e) {
    // Whatever was set before the failure stays: after a failing mainDeviceId the bridge and the
    // stream are still in place, after a missing symbol ffiBind keeps throwing.
    qCWarning(lcCore).noquote() << "initialize failed: " + QString::fromUtf8(e.what());
  }
}

void PlatformFFI::openGlobalEventStream() {
  QString streamAppType = appType();
  // Window 3 subscribes as "remote,3". Only the local copy is extended, so appType still answers
  // "remote".
  if (streamAppType == QLatin1String("remote")) streamAppType += u',' + QString::number(m_windowId);
  // An error item ends the stream for the rest of the window's life.
  m_globalEvents = m_ffiBind->startGlobalEventStream(streamAppType).listen([this](QString text) {
    (void)dispatchGlobalEvent(std::move(text));  // items are handled side by side
  });
}

QCoro::Task<void> PlatformFFI::dispatchGlobalEvent(QString text) {
  try {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // Valid JSON that is no object, such as "[1]", carries no parse error and gets the second
    // message.
    if (!doc.isObject())
      throw std::runtime_error(parseError.error != QJsonParseError::NoError
                                   ? parseError.errorString().toStdString()
                                   : "not a JSON object");
    const QJsonObject event = doc.object();
    const bool handled = co_await tryHandle(event);
    if (!handled && m_eventCallback) {
      // The copy keeps the running callback alive if setEventCallback replaces the member during
      // the wait.
      EventHandler callback = m_eventCallback;
      co_await callback(event);
    }
  } catch (const std::exception& e) {
    // Also catches what a handler or the callback throws; the task is discarded by the stream
    // listener, so nobody else would see it.
    qCDebug(lcCore).noquote() << "json.decode fail(): " + QString::fromUtf8(e.what());
  }
}

// The pointer goes into m_handlers, where a new name may move the elements, so it must not be kept
// across a registration or a co_await.
PlatformFFI::Tagged* PlatformFFI::handlersOf(const QString& name) {
  for (auto& [eventName, tagged] : m_handlers)
    if (eventName == name) return &tagged;
  return nullptr;
}

bool PlatformFFI::registerEventHandler(const QString& name, const QString& tag, EventHandler handler,
                                       bool replace) {
  qCDebug(lcCore).noquote() << "registerEventHandler " + name + u' ' + tag;
  Tagged* tagged = handlersOf(name);
  if (!tagged) {
    m_handlers.emplace_back(name, Tagged{{tag, std::move(handler)}});
    return true;
  }
  for (auto& [existingTag, existing] : *tagged) {
    if (existingTag != tag) continue;
    if (!replace) return false;
    // The replacement keeps the old handler's place in the running order.
    existing = std::move(handler);
    return true;
  }
  tagged->emplace_back(tag, std::move(handler));
  return true;
}

void PlatformFFI::unregisterEventHandler(const QString& name, const QString& tag) {
  qCDebug(lcCore).noquote() << "unregisterEventHandler " + name + u' ' + tag;
  if (Tagged* tagged = handlersOf(name))
    std::erase_if(*tagged, [&tag](const auto& item) { return item.first == tag; });
}

QCoro::Task<bool> PlatformFFI::tryHandle(QJsonObject event) {
  const QJsonValue name = event.value(QLatin1String("name"));
  const Tagged* tagged = name.isString() ? handlersOf(name.toString()) : nullptr;
  // unregisterEventHandler can leave a name with an empty list; that counts as unhandled, so the
  // fallback gets the event.
  if (!tagged || tagged->empty()) co_return false;
  // Handlers may register or unregister while an earlier one waits.
  std::vector<EventHandler> handlers;
  // A handler unregistered during the event still runs for it, and one added meanwhile waits for
  // the next.
  for (const auto& [tag, handler] : *tagged) handlers.push_back(handler);
  for (auto& handler : handlers) co_await handler(event);
  co_return true;
}

std::optional<std::span<const std::uint8_t>> PlatformFFI::getRgba(const QUuid& sessionId, int display,
                                                                  std::size_t length) const {
  // Before init this answers none, whereas getRgbaSize throws.
  if (!m_frameReader) return std::nullopt;
  const QByteArray id = sessionId.toString(QUuid::WithoutBraces).toUtf8();  // NUL-terminated, freed on return
  const std::uint8_t* frame = m_frameReader(id.constData(), display);
  if (!frame) return std::nullopt;
  // The length is taken from the caller as it is and must not exceed the frame's bytes.
  return std::span<const std::uint8_t>(frame, length);
}

std::uint64_t PlatformFFI::getRgbaSize(const QUuid& sessionId, int display) const {
  return ffiBind().sessionGetRgbaSize(sessionId, static_cast<std::uintptr_t>(display));
}

void PlatformFFI::nextRgba(const QUuid& sessionId, int display) const {
  ffiBind().sessionNextRgba(sessionId, static_cast<std::uintptr_t>(display));
}

void PlatformFFI::registerGpuTexture(const QUuid& sessionId, int display, std::uintptr_t handle) const {
  ffiBind().sessionRegisterGpuTexture(sessionId, static_cast<std::uintptr_t>(display), handle);
}

void PlatformFFI::registerPixelbufferTexture(const QUuid& sessionId, int display,
                                             std::uintptr_t handle) const {
  ffiBind().sessionRegisterPixelbufferTexture(sessionId, static_cast<std::uintptr_t>(display), handle);
}

QString PlatformFFI::translate(const QString& name, const QString& locale) const {
  return ffiBind().translate(name, locale);
}

QCoro::Task<bool> PlatformFFI::invokeMethod(QString) {
  co_return false;
}

}  // namespace app::models
