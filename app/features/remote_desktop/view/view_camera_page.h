// ViewCameraPage: the page of one camera session in a tab of the camera window,
// a remote page reduced to watching. It shows the session's current display
// (the camera's picture) in the remote page's image view, inside the touch
// region in camera mode and a pointer region that only follows the pointer,
// with the floating toolbar, the quality monitor and the session's dialogs over
// it. Nothing it receives goes to the computer as input: the session is a
// camera session, for which the input model sends none.
//
// It owns the session's container, registered in the window's container under
// the peer id; when the tab goes it closes the session, unless the session
// moves to another window (CloseSessionOnDispose).
#pragma once

#include <QPointer>
#include <QProperty>
#include <QPropertyNotifier>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/call_scope.h"
#include "features/remote_desktop/view/session_tab_page.h"

namespace app {
class WindowContext;
}
namespace app::models {
class BlockableOverlayState;
class InputModel;
class SessionPicture;
}  // namespace app::models
namespace app::desktop::widgets {
class QualityMonitor;
class RemoteImageView;
class RemoteToolbar;
class WindowSessionDialogs;
}  // namespace app::desktop::widgets

namespace app::desktop {

class DesktopTabController;

struct ViewCameraPageOptions {
  std::optional<QUuid> sessionId;
  std::optional<int> tabWindowId;
  std::optional<int> display;
  std::optional<QList<int>> displays;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<QString> connToken;
};

// The toolbar's enter/leave-image callback, by the number of the toolbar that
// registered it: a toolbar that goes forgets only its own.
class ToolbarImageCallback {
 public:
  void set(int toolbar, std::function<void(bool)> callback);
  void clear(int toolbar);
  // Runs the callback, when one is set; its errors are dropped.
  void call(bool inside) const;
  bool has() const { return bool(m_callback); }

 private:
  std::optional<int> m_toolbar;
  std::function<void(bool)> m_callback;
};

class ViewCameraPage : public QWidget, public widgets::SessionTabPage {
  Q_OBJECT
 public:
  ViewCameraPage(WindowContext& ctx, QString id, std::unique_ptr<models::ToolbarState> toolbarState,
                 ViewCameraPageOptions options, DesktopTabController* tabController = nullptr,
                 QWidget* parent = nullptr);
  ~ViewCameraPage() override;

  const QString& id() const { return m_id; }
  const ViewCameraPageOptions& options() const { return m_options; }

  // ---- SessionTabPage
  models::FFI* session() const override;
  models::ToolbarState* toolbarState() const override { return m_toolbarState.get(); }
  common::OverlayDialogManager* sessionDialogs() const override;
  std::optional<QUuid> sessionId() const;
  // The display the session shows now; none before its peer info.
  std::optional<int> currentDisplay() const;

  // Takes the session down (closing it in the core unless it moves to another
  // window); the tab's removal runs it before the page goes. Once only.
  void dispose();

  // The pointer entered or left the image.
  void enterView();
  void leaveView();
  ToolbarImageCallback& toolbarCallback() { return m_toolbarCallback; }

  QProperty<bool> cursorOverImage{false};
  QProperty<bool> middleBlocked{false};
  widgets::RemoteImageView* view() const;
  widgets::RemoteToolbar* toolbar() const;
  widgets::QualityMonitor* qualityMonitor() const;
  QWidget* imageRegion() const { return m_region; }
  // Whether the page shows its "Connecting..." dialog now.
  bool connectingShown() const;
  // The image is ready: peer info came and the first frame with it.
  bool imageReady() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void start();
  void buildBody();
  void layoutLayers();
  void onFirstFrame();
  void onReadyChanged();
  void updateToolbar();
  void fitView();

  WindowContext& m_ctx;
  const QString m_id;
  std::unique_ptr<models::ToolbarState> m_toolbarState;
  ViewCameraPageOptions m_options;
  QPointer<DesktopTabController> m_tabController;
  QString m_wakelockKey;
  std::shared_ptr<models::FFI> m_ffi;
  models::SessionPicture* m_picture = nullptr;
  models::InputModel* m_input = nullptr;
  widgets::WindowSessionDialogs* m_dialogs = nullptr;
  QPointer<widgets::RemoteImageView> m_view;
  QPointer<QWidget> m_region;
  QPointer<widgets::RemoteToolbar> m_toolbar;
  QPointer<widgets::QualityMonitor> m_quality;
  QPointer<QWidget> m_window;
  std::unique_ptr<models::BlockableOverlayState> m_overlayState;
  ToolbarImageCallback m_toolbarCallback;
  int m_toolbarCount = 0;
  QString m_connectingTag;
  bool m_wasReady = false;
  int m_shownDisplay = -1;
  std::vector<QPropertyNotifier> m_notifiers;
  models::CallScope m_scope{m_ctx};
};

ViewCameraPage* viewCameraPageOf(QWidget* page);

}  // namespace app::desktop
