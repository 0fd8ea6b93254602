// Waking one sleeping computer: the rules of the Wake PC dialog and its state.
// The server arranges the wake; the dialog reads the options at once and every
// 3 s, and sends attempts of the two methods ("helper": other computers on its
// network, "router": the site's router on a forwarded UDP port). An options
// read that returns after an attempt started is dropped.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "core/call_scope.h"
#include "session/glimmerstead_api.h"

namespace app {
class WindowContext;
}

namespace app::technician {

inline constexpr int kMaxWakeHelpers = 100;

// 7, 9 or 1024 to 65535, written in ASCII digits.
bool validWakePort(const QString& text);
// The label of a delivery's status code; "Waiting for result" for others.
QString wakeDeliveryLabel(const QString& code);
// "queued", "sending" or "sent".
bool wakeStatusActive(const QString& code);
// Adapter rows as "address/prefix · mac" lines.
QString wakeAdapterLines(const QList<QJsonObject>& adapters);
// The `manualHelpers` of `sameLan`; none without options.
QList<QJsonObject> wakeManualCandidates(const std::optional<QJsonObject>& options);
// Manual choice allowed, a selection set and not empty, each id an eligible candidate.
bool wakeManualReady(const std::optional<QJsonObject>& options, const std::optional<QStringList>& manual);
// Candidates whose name and group names contain the search text, ignoring case.
QList<QJsonObject> wakeChooserMatches(const QList<QJsonObject>& candidates, const QString& search);
// The last request of the method; none when the options hold none.
std::optional<QJsonObject> wakeRequestOf(const std::optional<QJsonObject>& options, const QString& method);
bool wakeCoolingDown(const std::optional<QJsonObject>& options, const QString& method);
// The attempt's body: `method`, then `port` (router) or `helperIds` (a manual selection).
models::GlimmersteadBody wakeAttemptBody(const QString& method, int port,
                                         const std::optional<QStringList>& manual);

// What the enabling of an attempt button depends on.
struct WakeMethodInputs {
  std::optional<QJsonObject> options;
  bool loadError = false;
  bool inFlight = false;  // an attempt of either method
  std::optional<QStringList> manual;
  QString portText;
};
bool wakeMethodEnabled(const WakeMethodInputs& in, const QString& method);

// The helper chooser's selection: ticks of eligible candidates, at most 100.
class WakeHelperSelection {
 public:
  explicit WakeHelperSelection(QStringList ids = {}) : m_ids(std::move(ids)) {}
  const QStringList& ids() const { return m_ids; }
  // False when the tick was refused (not eligible, or 100 already).
  bool toggle(const QJsonObject& candidate, bool ticked);
  // 1 to 100 ids, each an eligible candidate, and the Wake dialog still open.
  bool saveEnabled(const QList<QJsonObject>& candidates, bool wakeOpen) const;

 private:
  QStringList m_ids;
};

class WakeModel : public QObject {
  Q_OBJECT
 public:
  WakeModel(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api, QJsonObject computer);
  ~WakeModel() override;

  void start();
  void refresh();
  void attempt(const QString& method);
  // The technician typed in the port field.
  void editPort(const QString& text);
  // None: automatic matching.
  void setManualHelpers(std::optional<QStringList> ids);

  const QJsonObject& computer() const { return m_computer; }
  const std::optional<QJsonObject>& options() const { return m_options; }
  const std::optional<QString>& loadError() const { return m_loadError; }
  const std::optional<QString>& attemptError() const { return m_attemptError; }
  const std::optional<QString>& inFlight() const { return m_inFlight; }
  const std::optional<QStringList>& manualHelpers() const { return m_manual; }
  const QString& portText() const { return m_portText; }
  bool loading() const { return m_loading; }
  int revision() const { return m_revision; }
  WakeMethodInputs inputs() const {
    return {m_options, m_loadError.has_value(), m_inFlight.has_value(), m_manual, m_portText};
  }

 signals:
  void changed();
  // After every options answer, options failure and attempt failure.
  void revised(int revision);

 private:
  QCoro::Task<void> read();
  QCoro::Task<void> send(const models::GlimmersteadBody& body);
  void received(const QJsonObject& answer);
  void revise();

  WindowContext& m_ctx;
  std::shared_ptr<models::GlimmersteadApi> m_api;
  QJsonObject m_computer;
  std::optional<QJsonObject> m_options;
  std::optional<QString> m_loadError;
  std::optional<QString> m_attemptError;
  std::optional<QString> m_inFlight;
  std::optional<QStringList> m_manual;
  QString m_portText = QStringLiteral("9");
  bool m_portEdited = false;
  bool m_loading = false;
  int m_generation = 0;
  int m_revision = 0;
  models::CallScope m_scope;
};

}  // namespace app::technician
