/*
 * Holds the editable state of a dynamic DNS record and carries a save through its steps. The
 * constructor reads the record into a hostname and a switch; save then runs a "disable" step when
 * the switch is off, or "check", a question to the user and "confirm" when it is on. Steps and
 * question are callbacks handed in, and the outcome is left in m_message and m_savedEnabled, with
 * changed() telling the listener.
 */
#include "features/modules/model/ddns_state.h"

#include <QRegularExpression>

#include "features/modules/model/json_reads.h"

#ifndef GLIM_DDNS_PROVIDER_NAME
// Used when the build defines no name of its own; a replacement must be a string literal too, as
// QStringLiteral requires.
#define GLIM_DDNS_PROVIDER_NAME "Dynlane"
#endif
#ifndef GLIM_DDNS_DOMAIN
#define GLIM_DDNS_DOMAIN "dynlane.example"
#endif
#ifndef GLIM_DDNS_MODULE_ID
#define GLIM_DDNS_MODULE_ID "dynlane"
#endif

namespace app::modules {

QString ddnsProviderName() {
  return QStringLiteral(GLIM_DDNS_PROVIDER_NAME);
}
QString ddnsDomain() {
  return QStringLiteral(GLIM_DDNS_DOMAIN);
}
QString ddnsModuleId() {
  return QStringLiteral(GLIM_DDNS_MODULE_ID);
}

QString normaliseHostname(const QString& text) {
  return text.trimmed().toLower();
}

bool isDdnsHostname(const QString& normalised) {
  // One label of 1 to 63 letters, digits and inner hyphens, with or without the domain after it.
  // "home-1" passes; "-home" and "a.b" do not. Capitals fail, so the text must go through
  // normaliseHostname first. The domain is escaped so that its dots match dots alone.
  static const QRegularExpression rule(QStringLiteral("^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\\.%1)?$")
                                           .arg(QRegularExpression::escape(ddnsDomain())));
  return rule.match(normalised).hasMatch();
}

DdnsState::DdnsState(models::Clock& clock, const QJsonObject& record, Step step, Confirm confirm)
    : m_record(record), m_step(std::move(step)), m_confirm(std::move(confirm)), m_scope(clock) {
  hostnameField = textOf(record.value("hostname"));
  m_switch = isTrue(record.value("enabled"));
  m_savedEnabled = m_switch;
}

DdnsState::~DdnsState() {
  m_open = false;
}

bool DdnsState::available() const {
  return !isFalse(m_record.value("available"));
}

bool DdnsState::compatible() const {
  return !isFalse(m_record.value("compatible"));
}

void DdnsState::changed() {
  if (m_open && m_onChanged) m_onChanged();
}

// Changes the pending choice; m_savedEnabled follows once a save has gone through.
void DdnsState::setSwitch(bool on) {
  m_switch = on;
  m_message.reset();
  changed();
}

void DdnsState::startSave() {
  m_scope.start([this] { return save(); }, "Modules", "saving DDNS");
}

QCoro::Task<void> DdnsState::save() {
  if (!m_step) co_return;
  const QString hostname = normaliseHostname(hostnameField);
  const QString provider = ddnsProviderName();
  // The hostname is checked just for switching on, so a bad entry does not stop anyone from
  // disabling updates.
  if (m_switch && !isDdnsHostname(hostname)) {
    m_message = QStringLiteral("Enter a valid ") + provider + QStringLiteral(" hostname.");
    changed();
    co_return;
  }
  m_busy = true;
  m_message.reset();
  changed();
  try {
    if (!m_switch) {
      auto disabling = m_step(QStringLiteral("disable"), models::GlimmersteadBody::object());
      co_await std::move(disabling);
      // Set after the wait, so a step that throws leaves the saved state as it was.
      m_savedEnabled = false;
      m_message = QStringLiteral(
          "Dynamic updates disabled. Credential revocation completes when the Host checks in.");
    } else {
      auto checking =
          m_step(QStringLiteral("check"), models::GlimmersteadBody{{"hostname", hostname.toStdString()}});
      const QJsonObject answer = co_await std::move(checking);
      if (!m_open) co_return;
      if (!isTrue(answer.value("authorized"))) {
        m_message = QStringLiteral("This hostname is not available to your ") + provider +
                    QStringLiteral(" account.");
      } else {
        // The question shows the name from the answer, not the text typed.
        const QString named = displayText(answer.value("hostname"));
        const bool exists = isTrue(answer.value("exists"));
        QString title, text, label;
        if (exists) {
          const QJsonValue ip = answer.value("ip");
          title = QStringLiteral("Overwrite hostname?");
          text = QStringLiteral("Hostname ") + named +
                 QStringLiteral(" already exists and is assigned to IP ") +
                 (ip.isString() ? ip.toString() : QStringLiteral("not set")) + QStringLiteral(". Overwrite?");
          label = QStringLiteral("Overwrite");
        } else {
          title = QStringLiteral("Create hostname?");
          text = QStringLiteral("Hostname ") + named +
                 QStringLiteral(" is available. Confirm you want to create this new hostname.");
          label = QStringLiteral("Create");
        }
        // Without a confirm callback this stays false, and nothing is created or overwritten.
        bool confirmed = false;
        if (m_confirm) {
          auto asking = m_confirm(title, text, label);
          confirmed = co_await std::move(asking);
        }
        if (confirmed && m_open) {
          const QJsonValue id = answer.value("confirmationId");
          models::GlimmersteadBody body = models::GlimmersteadBody::object();
          // The id from the check is sent back as a string, whatever JSON type it had.
          body["confirmationId"] = id.isString() ? models::GlimmersteadBody(id.toString().toStdString())
                                                 : models::GlimmersteadBody(displayText(id).toStdString());
          auto confirming = m_step(QStringLiteral("confirm"), std::move(body));
          co_await std::move(confirming);
          m_savedEnabled = true;
          m_message = QStringLiteral("Saved. The Host will keep this hostname updated.");
        }
      }
    }
  } catch (const std::exception&) {
    // A failure in any step ends here and goes on below, so busy is cleared as after a success.
    m_message = provider + QStringLiteral(" setup could not finish. Check sign-in and try again.");
  }
  if (!m_open) co_return;
  m_busy = false;
  changed();
}

}  // namespace app::modules
