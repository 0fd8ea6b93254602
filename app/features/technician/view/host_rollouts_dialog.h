// The Host update rollouts dialog: choose up to 500 Hosts, start a rollout
// after a question, follow its results and stop what remains.
#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

class QListWidget;

namespace app {
class WindowContext;
}
namespace app::models {
class GlimmersteadApi;
}

namespace app::technician {

// `GlimmersteadHostRollouts`; closes through "Close" (a rollout goes on).
QCoro::Task<std::optional<QVariant>> showHostRollouts(WindowContext& ctx,
                                                      std::shared_ptr<models::GlimmersteadApi> api);
// The chooser's check-box rows for the visible computers: items are reused
// while their number stays, so a 5-second read only resets texts and ticks.
void fillRolloutChooser(QListWidget* list, const QList<QJsonObject>& visible, const QSet<QString>& selected,
                        bool choosing);

}  // namespace app::technician
