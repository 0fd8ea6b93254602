// FFI: the container of one session (one connection of one kind to one peer,
// shown in one tab). It registers the session with the core, follows the
// session's event stream and routes each item: events to FfiModel's
// dispatcher, frames, textures and cursor images to the picture models.
// Every window also keeps one that never starts, its global container.
//
// Sub-models hold a QPointer back to their container (`parent`) and do
// nothing once it is gone. Parts built elsewhere join through the seams of
// session_hooks.h: PictureHooks (image, texture, canvas, cursor), InputHooks,
// SessionUi (dialogs and window), event routes for the chat, file, server,
// printer, screenshot and shortcut models, and registered terminals.
#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <map>
#include <memory>
#include <optional>

#include "core/call_scope.h"
#include "core/session_tag.h"
#include "session/cached_peer_data.h"
#include "session/session_hooks.h"

namespace app {
class WindowContext;
}
namespace app::generated_bridge {
class VelmoranImpl;
struct EventToUI;
}  // namespace app::generated_bridge

namespace app::models {

class ChatModel;
class Clock;
class FfiModel;
class QualityMonitorModel;
class RecordingModel;
class ElevationModel;
class PeerInfo;

// Kinds of session. The index crosses to the core, so the order is fixed.
enum class ConnType { defaultConn, fileTransfer, portForward, rdp, terminal, viewCamera };
// Kinds of incoming connection.
enum class ClientType { remote, file, camera, portForward, terminal };

// "ConnType.defaultConn", "ClientType.remote".
QString toText(ConnType type);
QString toText(ClientType type);

// What `start` is told besides the peer id.
struct StartOptions {
  std::optional<bool> forceRelay;
  std::optional<bool> isSharedPassword;
  std::optional<QString> password;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isPortForward = false;
  bool isRdp = false;
  bool isTerminal = false;
  std::optional<QString> switchUuid;
  std::optional<QString> connToken;
  // The window that held the tab before it moved here.
  std::optional<int> tabWindowId;
  // The id the core knows the session by, when it differs from the peer id.
  std::optional<QString> nativePeerId;
  bool attachedSession = false;
  std::optional<CachedPeerData> initialPeerData;
  std::optional<int> display;
  std::optional<QList<int>> displays;
};

class FFI : public QObject {
  Q_OBJECT
 public:
  // Without a session id it makes a new random one.
  explicit FFI(WindowContext& ctx, std::optional<QUuid> sessionId = std::nullopt);
  ~FFI() override;
  FFI(const FFI&) = delete;
  FFI& operator=(const FFI&) = delete;

  // The peer id: empty until the session starts and again after it closed.
  QString id;
  ConnType connType = ConnType::defaultConn;
  bool closed = false;
  const QUuid sessionId;

  std::unique_ptr<FfiModel> ffiModel;
  std::unique_ptr<QualityMonitorModel> qualityMonitorModel;
  std::unique_ptr<RecordingModel> recordingModel;
  std::unique_ptr<ElevationModel> elevationModel;
  std::unique_ptr<ChatModel> chatModel;

  WindowContext& context() const { return m_ctx; }
  generated_bridge::VelmoranImpl& bind() const;
  Clock& clock() const;
  // The session's own pending work: it ends when the session goes.
  CallScope& scope() { return m_scope; }

  // ---- seams (session_hooks.h); each has a harmless default until set
  PictureHooks& picture() const { return *m_picture; }
  InputHooks& input() const { return *m_input; }
  // The session's dialogs and its window; "the dialog manager".
  SessionUi& dialogManager() const { return *m_ui; }
  void setPictureHooks(std::unique_ptr<PictureHooks> hooks);
  void setInputHooks(std::unique_ptr<InputHooks> hooks);
  void setUi(std::unique_ptr<SessionUi> ui);
  // The handler of an event that another model takes ("chat_client_mode",
  // "file_dir", "job_done", "add_connection", "printer_request", ...), in the
  // session's route table (FfiModel::routes) in place of the one before.
  void setEventRoute(const QString& name, EventRoute route);
  SiblingHooks siblings;

  // Registers the session with the core and follows its stream; returns at once.
  void start(const QString& id, StartOptions options = {});
  // Clears the models and, with `closeSession`, closes the session in the core
  // (not when the tab moves to another window).
  QCoro::Task<void> close(bool closeSession = true);
  // Usable on any container: only the given session id counts.
  QCoro::Task<void> login(QString osUsername, QString osPassword, QUuid sessionId, QString password,
                          bool remember);
  QCoro::Task<void> send2FA(QUuid sessionId, QString code, bool trustThisDevice);

  void registerTerminalModel(int terminalId, TerminalHooks terminal);
  void unregisterTerminalModel(int terminalId);
  void routeTerminalResponse(const QJsonObject& event);
  const std::map<int, TerminalHooks>& terminalModels() const { return m_terminalModels; }

  // The first-frame work, for every frame and texture item.
  QCoro::Task<void> onEvent2UIRgba();
  void applyPendingMonitorRestore();
  // Whether the stream's handling stopped taking items but "close".
  bool stopped() const;

  // Handles one item of the session stream as if the core had sent it.
  QCoro::Task<void> handleItem(generated_bridge::EventToUI item);

 private:
  struct Started;
  QCoro::Task<void> fetchCachedData();
  QCoro::Task<void> runInitialData(CachedPeerData data);
  QCoro::Task<void> handleRgba(int display);
  QCoro::Task<void> closeSession(bool closeSession);
  QCoro::Task<void> handleStreamItem(generated_bridge::EventToUI item);
  QCoro::Task<void> firstImage();
  // Lets the task that `start` makes run on, owned by the session.
  template <class Factory>
  void detach(Factory start, const char* what) {
    m_scope.start(std::move(start), "FFI", what);
  }

  WindowContext& m_ctx;
  std::unique_ptr<PictureHooks> m_picture;
  std::unique_ptr<InputHooks> m_input;
  std::unique_ptr<SessionUi> m_ui;
  std::map<int, TerminalHooks> m_terminalModels;
  std::unique_ptr<Started> m_started;
  CallScope m_scope{m_ctx};
};

// Asks for a full picture of the displays shown.
QCoro::Task<void> sessionRefreshVideo(generated_bridge::VelmoranImpl& bind, QUuid sessionId,
                                      const PeerInfo& peerInfo);
// Writes the session UI option "canvas".
QCoro::Task<void> setCanvasConfig(generated_bridge::VelmoranImpl& bind, QUuid sessionId, int currentDisplay,
                                  double xCursor, double yCursor, double xCanvas, double yCanvas,
                                  double scale);
// "<session id>-waiting-for-image".
void clearWaitingForImage(SessionUi& dialogManager, const QUuid& sessionId);

}  // namespace app::models

namespace app {

// Makes the window's global session container, which every page finds by its type.
void initGlobalFFI(WindowContext& ctx);

}  // namespace app
