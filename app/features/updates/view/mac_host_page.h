// The Host app's main page about this Mac: its background service, missing
// permissions, enrolment, pause state and version, with the controls to grant,
// register, pause, resume, disconnect, set up and check for Host updates. The
// state polls and acts; the panel is drawn again from it on every change.
#pragma once

#include <QWidget>
#include <memory>

#include "features/updates/model/mac_host_state.h"

class QVBoxLayout;

namespace app::updates {

// One permission row: title, explanation, ready flag, action word and icon.
struct PermissionRow {
  QString title, explanation;
  bool ready = false;
  QString action, icon;
};
// The three rows, in their order, for the two statuses.
std::vector<PermissionRow> permissionRows(const MacHostState& state);

class GlimmersteadMacHostPage : public QWidget {
  Q_OBJECT
 public:
  // `options.executablePath` empty: the running program's.
  explicit GlimmersteadMacHostPage(WindowContext& ctx, MacHostOptions options = {},
                                   QWidget* parent = nullptr);
  ~GlimmersteadMacHostPage() override;

  MacHostState& state() { return *m_state; }

 private:
  void rebuild();
  QWidget* buildPanel();
  void showPermissions();

  WindowContext& m_ctx;
  QVBoxLayout* m_column = nullptr;
  QWidget* m_panel = nullptr;
  std::unique_ptr<MacHostState> m_state;
};

}  // namespace app::updates
