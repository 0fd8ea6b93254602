// The technician settings dialog: General (the Mac keys for Windows
// computers), File (file-transfer folders), Invite Links (the invitation
// history) and, for administrators, Admin (the Host update rollouts).
#pragma once

#include <qcoro/qcorotask.h>
#include <QVariant>
#include <memory>
#include <optional>

class QPushButton;
class QWidget;

namespace app {
class WindowContext;
}
namespace app::models {
class CallScope;
class GlimmersteadApi;
}  // namespace app::models

namespace app::technician {

class TechnicianModel;

// `GlimmersteadSettings`; closes through "OK" or a click outside.
QCoro::Task<std::optional<QVariant>> showTechnicianSettings(WindowContext& ctx,
                                                            std::shared_ptr<models::GlimmersteadApi> api,
                                                            bool admin);
// The page header's "Settings" button: shown while signed in, it opens the
// dialog for the account; `scope` owns the wait.
QPushButton* technicianSettingsButton(WindowContext& ctx, TechnicianModel& model, models::CallScope& scope);

}  // namespace app::technician
