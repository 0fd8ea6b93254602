/*
 * Keeps a Host machine under a temporary root. The state file there holds the service and
 * permission members, and HostMachineLinux gets the same root, so a test and the runner's machine
 * work on the same file. Changes merge: set() reads the file through state(), edits the members
 * and writes it all back.
 */
#include "testing/host_machine_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include "host_machine_linux.h"

namespace runner::testing {

// dir_ is declared before root_, so its path exists by now.
HostMachineFixture::HostMachineFixture() : root_{dir_.path().toStdString()} {}

std::unique_ptr<HostMachine> HostMachineFixture::machine(bool inApplications,
                                                         bool displayServerGrants) const {
  const QString app = QString::fromStdString(
      inApplications ? root_("/Applications/Glimmerstead Host.app/Contents/MacOS/GlimmersteadHost")
                     : root_("/Users/tech/Downloads/Glimmerstead Host.app/Contents/MacOS/GlimmersteadHost"));
  return std::make_unique<HostMachineLinux>(root_, app, displayServerGrants);
}

QJsonObject HostMachineFixture::state() const {
  QFile file(HostMachineLinux::statePath(root_));
  // A file not yet written reads as an empty object.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

void HostMachineFixture::set(const QJsonObject& members) {
  QJsonObject now = state();
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it.value().isNull()) {
      now.remove(it.key());
    } else {
      now[it.key()] = it.value();
    }
  }
  const QString path = HostMachineLinux::statePath(root_);
  // A fresh root has no folder for the file, and QFile does not create one.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(QJsonDocument(now).toJson());
}

void HostMachineFixture::approve() {
  // Without a service waiting for approval this does nothing.
  if (state().value(QStringLiteral("service")) == QStringLiteral("approval")) {
    set({{QStringLiteral("service"), QStringLiteral("enabled")}});
  }
}

}  // namespace runner::testing
