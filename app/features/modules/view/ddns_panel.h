// The DDNS module's panel in the Manage Modules dialog: dynamic updates on or
// off, the hostname, and the save that checks, confirms and stores it.
#pragma once

#include <QJsonObject>
#include <QWidget>

#include "features/modules/model/ddns_state.h"

class QVBoxLayout;

namespace app {
class WindowContext;
}

namespace app::modules {

class DdnsPanel : public QWidget {
 public:
  DdnsPanel(WindowContext& ctx, const QJsonObject& record, DdnsState::Step step);
  ~DdnsPanel() override;
  const DdnsState& state() const { return m_state; }

 private:
  void sync();

  WindowContext& m_ctx;
  QVBoxLayout* m_column;
  DdnsState m_state;
};

}  // namespace app::modules
