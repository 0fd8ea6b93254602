/*
 * Keeps the background service's state and the two permissions in a JSON file below a given system
 * root. Questions read the file afresh, and changes load it, set a key and write it back, so
 * nothing is cached and an edit from outside counts from the next call. Keys such as
 * requiresApproval and refuseScreen are only read here, and steer how a request ends.
 */
#include "host_machine_linux.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QSaveFile>

#include "runner_log.h"

namespace runner {

namespace {

const char kService[] = "service";

// Used in both directions: nameOf gives the name that is saved and serviceState finds the state
// from it, so after a renaming here older files would read as not registered.
const struct {
  ServiceState state;
  const char* name;
} kStates[] = {
    {ServiceState::NotRegistered, "notRegistered"},
    {ServiceState::Enabled, "enabled"},
    {ServiceState::Approval, "approval"},
    {ServiceState::Unavailable, "unavailable"},
};

QString nameOf(ServiceState state) {
  for (const auto& s : kStates) {
    if (s.state == state) return QString::fromLatin1(s.name);
  }
  return QString();
}

HostRefusal notRegistered() {
  return {QStringLiteral("registration"),
          QStringLiteral("The Host background service could not be registered.")};
}

std::string cleaned(const QString& path) {
  // Makes the path absolute and folds "." and ".." without resolving links, so that two paths can
  // be compared as text.
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toStdString();
}

}  // namespace

// On X11 (xcb) both permissions count as granted, whatever the file says.
std::unique_ptr<HostMachine> makeHostMachine() {
  // The folders this stands in for, kept out of the machine's own system folders.
  return std::make_unique<HostMachineLinux>(
      macos_paths::SystemRoot{qEnvironmentVariable("GLIMMERSTEAD_SYSTEM_ROOT").toStdString()},
      QCoreApplication::applicationFilePath(), QGuiApplication::platformName() == QLatin1String("xcb"));
}

HostMachineLinux::HostMachineLinux(macos_paths::SystemRoot root, QString executable, bool displayServerGrants)
    : root_(std::move(root)), executable_(std::move(executable)), displayServerGrants_(displayServerGrants) {}

QString HostMachineLinux::statePath(const macos_paths::SystemRoot& root) {
  return QString::fromStdString(root("/Library/Application Support/Glimmerstead/host-machine.json"));
}

QJsonObject HostMachineLinux::load() const {
  QFile file(statePath(root_));
  // Without a file the state is empty: no service registered and each flag false.
  if (!file.open(QIODevice::ReadOnly)) return {};
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
  if (!doc.isObject()) {
    qCWarning(lcRunner).noquote() << "[Velmoran] Host machine state is unreadable, taken as new:"
                                  << error.errorString();
    return {};
  }
  return doc.object();
}

bool HostMachineLinux::save(const QJsonObject& state) const {
  const QString path = statePath(root_);
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
  // leaves the old state whole; commit also reports earlier write errors.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(QJsonDocument(state).toJson());
  return file.commit();
}

bool HostMachineLinux::flag(const char* key) const {
  return load().value(QLatin1String(key)).toBool(false);
}

bool HostMachineLinux::supportsServices() const {
  return !flag("unsupported");
}

bool HostMachineLinux::runsFromApplications() const {
  // The closing slash keeps a folder such as "/Applications2" from matching.
  const std::string applications = cleaned(QString::fromStdString(root_("/Applications"))) + "/";
  return cleaned(executable_).starts_with(applications);
}

ServiceState HostMachineLinux::serviceState() const {
  const QString name = load().value(QLatin1String(kService)).toString();
  for (const auto& s : kStates) {
    if (name == QLatin1String(s.name)) return s.state;
  }
  return ServiceState::NotRegistered;
}

HostResult HostMachineLinux::registerService() {
  QJsonObject state = load();
  const ServiceState now = serviceState();
  if (now == ServiceState::Enabled) return {};
  if (now == ServiceState::Unavailable || state.value(QLatin1String("registrationFails")).toBool()) {
    return tl::unexpected(notRegistered());
  }
  // Approval is saved before it is answered with a refusal, so the state shows it. While
  // requiresApproval stays true each new try ends the same way; once it is cleared, the next one
  // can enable the service.
  const bool approval = state.value(QLatin1String("requiresApproval")).toBool();
  state[QLatin1String(kService)] = nameOf(approval ? ServiceState::Approval : ServiceState::Enabled);
  if (!save(state)) return tl::unexpected(notRegistered());
  if (approval) {
    return tl::unexpected(HostRefusal{
        QStringLiteral("approval"),
        QStringLiteral(
            "Allow Glimmerstead Host in System Settings > General > Login Items, then try again.")});
  }
  return {};
}

HostResult HostMachineLinux::unregisterService() {
  QJsonObject state = load();
  const ServiceState now = serviceState();
  // Nothing to remove counts as success, so a restart goes on to registerService, which gives the
  // refusal for an unavailable service.
  if (now == ServiceState::NotRegistered || now == ServiceState::Unavailable) return {};
  state[QLatin1String(kService)] = nameOf(ServiceState::NotRegistered);
  if (!save(state)) return tl::unexpected(notRegistered());
  return {};
}

bool HostMachineLinux::screenRecordingGranted() const {
  return displayServerGrants_ || flag("screen");
}

bool HostMachineLinux::accessibilityGranted() const {
  return displayServerGrants_ || flag("accessibility");
}

void HostMachineLinux::request(const char* granted, const char* refused) {
  QJsonObject state = load();
  // An existing grant wins over the refuse key, and in neither case is the file written.
  if (displayServerGrants_ || state.value(QLatin1String(granted)).toBool()) return;
  if (state.value(QLatin1String(refused)).toBool()) return;
  // The grant is recorded at once, with no question to the user; if the save fails, the permission
  // still reads as it did before.
  state[QLatin1String(granted)] = true;
  if (!save(state)) qCWarning(lcRunner).noquote() << "[Velmoran] Failed to record the permission" << granted;
}

void HostMachineLinux::requestScreenRecording() {
  request("screen", "refuseScreen");
}

void HostMachineLinux::requestAccessibility() {
  request("accessibility", "refuseAccessibility");
}

}  // namespace runner
