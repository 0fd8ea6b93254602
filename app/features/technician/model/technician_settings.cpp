/*
 * Keeps which key each Mac modifier is sent as, in the core's local options. The constructor reads
 * every mapping once, falling back to defaults; setMapping then stores one change at a time in the
 * background and announces the start and the end through changed(). The mapping in memory follows
 * the stored one, so a failed save leaves the earlier choice showing.
 */
#include "features/technician/model/technician_settings.h"

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"

namespace app::technician {

const QList<MacKey>& macKeys() {
  static const QList<MacKey> keys = {
      {QStringLiteral("function"), QStringLiteral("Function (Fn)"), QStringLiteral("fn")},
      {QStringLiteral("control"), QStringLiteral("Control (⌃)"), QStringLiteral("control")},
      {QStringLiteral("option"), QStringLiteral("Option (⌥)"), QStringLiteral("alt")},
      {QStringLiteral("command"), QStringLiteral("Command (⌘)"), QStringLiteral("control")},
  };
  return keys;
}

// "function" gets five targets with Fn first, the other keys four.
QList<KeyTarget> keyTargets(const QString& code) {
  QList<KeyTarget> targets = {{QStringLiteral("control"), QStringLiteral("Control")},
                              {QStringLiteral("windows"), QStringLiteral("Windows key")},
                              {QStringLiteral("alt"), QStringLiteral("Alt")},
                              {QStringLiteral("shift"), QStringLiteral("Shift")}};
  if (code == QLatin1String("function")) targets.prepend({QStringLiteral("fn"), QStringLiteral("Fn")});
  return targets;
}

// "command" gives "glimmerstead-mac-command-key".
QString macKeyOption(const QString& code) {
  return QStringLiteral("glimmerstead-mac-") + code + QStringLiteral("-key");
}

// A valid stored target wins. With none stored, "command" becomes "windows" if the separate option
// holds "Y", else the default "control". "fn" counts only for "function".
QString savedMapping(const std::function<QString(const QString&)>& read, const QString& code,
                     const QString& defaultTarget) {
  const QString value = read(macKeyOption(code));
  for (const char* t : {"control", "windows", "alt", "shift"})
    if (value == QLatin1String(t)) return value;
  if (code == QLatin1String("function") && value == QLatin1String("fn")) return value;
  if (code == QLatin1String("command") &&
      read(QStringLiteral("glimmerstead-cmd-windows-key")) == QLatin1String("Y"))
    return QStringLiteral("windows");
  return defaultTarget;
}

TechnicianSettingsModel::TechnicianSettingsModel(WindowContext& ctx) : m_ctx(ctx), m_scope(ctx) {
  auto read = [&ctx](const QString& key) {
    // A failed read counts as nothing stored, so construction goes on with defaults.
    try {
      return ctx.bind().mainGetLocalOption(key);
    } catch (const std::exception&) {
      return QString();
    }
  };
  for (const MacKey& k : macKeys()) m_mapping[k.code] = savedMapping(read, k.code, k.defaultTarget);
}

TechnicianSettingsModel::~TechnicianSettingsModel() = default;

void TechnicianSettingsModel::setMapping(const QString& code, const QString& target) {
  // A second change during a save is ignored, not queued.
  if (m_saving || !m_mapping.contains(code)) return;
  m_saving = true;
  m_error.reset();
  emit changed();
  m_scope.start([this, code, target] { return write(code, target); }, "Settings", "saving a key mapping");
}

// `code` and `target` live in the starting lambda, which the scope keeps.
QCoro::Task<void> TechnicianSettingsModel::write(const QString& code, const QString& target) {
  try {
    QCoro::Task<void> storing = m_ctx.bind().mainSetLocalOption(macKeyOption(code), target);
    co_await std::move(storing);
    // Only after the store succeeded.
    m_mapping[code] = target;
  } catch (const models::CallCancelled&) {
    // Cancelled: leaves without touching members or signalling.
    throw;
  } catch (const std::exception&) {
    m_error = QStringLiteral("Could not save the keyboard setting.");
  }
  m_saving = false;
  emit changed();
}

}  // namespace app::technician
