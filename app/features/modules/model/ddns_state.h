// The DDNS panel's state: the switch, the hostname, and the save that checks a
// hostname, has it confirmed and stores it, or switches updates off.
#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

#include "core/call_scope.h"
#include "session/glimmerstead_api.h"

namespace app::modules {

// Build settings: the provider's name and domain, and the module id the
// account server gives the DDNS module.
QString ddnsProviderName();
QString ddnsDomain();
QString ddnsModuleId();

// One DNS label, optionally followed by "." and the provider's domain, after
// trimming and lower-casing.
bool isDdnsHostname(const QString& normalised);
QString normaliseHostname(const QString& text);

class DdnsState {
 public:
  using Step = std::function<QCoro::Task<QJsonObject>(QString action, models::GlimmersteadBody)>;
  // Asks the technician: true for the confirming button.
  using Confirm = std::function<QCoro::Task<bool>(QString title, QString text, QString confirmLabel)>;

  DdnsState(models::Clock& clock, const QJsonObject& record, Step step, Confirm confirm);
  ~DdnsState();
  DdnsState(const DdnsState&) = delete;
  DdnsState& operator=(const DdnsState&) = delete;

  void setOnChanged(std::function<void()> fn) { m_onChanged = std::move(fn); }
  void close() { m_open = false; }

  QCoro::Task<void> save();
  void startSave();
  void setSwitch(bool on);

  QString hostnameField;
  bool switchOn() const { return m_switch; }
  bool savedEnabled() const { return m_savedEnabled; }
  bool busy() const { return m_busy; }
  const std::optional<QString>& message() const { return m_message; }
  bool available() const;
  bool compatible() const;
  bool showSave() const { return m_switch || m_savedEnabled; }
  bool saveEnabled() const { return !m_busy && bool(m_step) && available() && compatible(); }
  const QJsonObject& record() const { return m_record; }

 private:
  void changed();

  QJsonObject m_record;
  Step m_step;
  Confirm m_confirm;
  std::function<void()> m_onChanged;
  bool m_open = true;
  bool m_switch = false;
  bool m_savedEnabled = false;
  bool m_busy = false;
  std::optional<QString> m_message;
  // Last: it goes first, ending the step in flight.
  models::CallScope m_scope;
};

}  // namespace app::modules
