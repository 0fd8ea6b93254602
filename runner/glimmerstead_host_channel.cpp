/*
 * Answers the Host app's calls about this machine and decides when its main window shows. Status
 * and registration go to HostMachine, whose refusals become channel errors with their own code and
 * text. The window waits for two events that may come in either order, desktopReady and
 * openSettings, and shows once both have happened.
 */
#include "glimmerstead_host_channel.h"

#include <QVariantMap>

#include "host_machine.h"
#include "window_host.h"

namespace runner {

namespace {

Reply refused(const QString& code, const QString& message) {
  return tl::unexpected(ChannelError{code, message, {}});
}

QString nameOf(ServiceState state) {
  switch (state) {
    case ServiceState::NotRegistered:
      return QStringLiteral("notRegistered");
    case ServiceState::Enabled:
      return QStringLiteral("enabled");
    case ServiceState::Approval:
      return QStringLiteral("approval");
    // Leaves the switch for the text below, which also covers a value outside the enum.
    case ServiceState::Unavailable:
      break;
  }
  return QStringLiteral("unavailable");
}

Reply unsupported() {
  return refused(QStringLiteral("unsupported"),
                 QStringLiteral("The Host background service needs macOS 13 or later."));
}

}  // namespace

GlimmersteadHostChannel::GlimmersteadHostChannel(WindowHost& host, HostMachine& machine, QString version)
    : host_(host), machine_(machine), version_(std::move(version)) {}

QCoro::Task<Reply> GlimmersteadHostChannel::handle(QString method, QVariant, int) {
  if (method == QLatin1String("desktopReady")) {
    desktopReady_ = true;
    // A request made before the desktop was ready was kept in settingsRequested_ and is served
    // now; without one the window is hidden.
    if (settingsRequested_) {
      showSettings();
    } else {
      // Without a Dock icon on the Mac; here the app simply runs on hidden.
      (void)host_.hide(0);
    }
    co_return QVariant();
  }
  if (method == QLatin1String("status")) co_return status();
  if (method == QLatin1String("enable")) co_return registration(false);
  if (method == QLatin1String("restartService")) co_return registration(true);
  if (method == QLatin1String("screen")) {
    machine_.requestScreenRecording();
    co_return QVariant();
  }
  if (method == QLatin1String("accessibility")) {
    machine_.requestAccessibility();
    co_return QVariant();
  }
  co_return tl::unexpected(ChannelError{kNotImplemented, method, {}});
}

Reply GlimmersteadHostChannel::status() const {
  if (!machine_.supportsServices()) return unsupported();
  return QVariantMap{
      {QStringLiteral("service"), nameOf(machine_.serviceState())},
      {QStringLiteral("screen"), machine_.screenRecordingGranted()},
      {QStringLiteral("accessibility"), machine_.accessibilityGranted()},
      {QStringLiteral("version"), version_.isEmpty() ? QStringLiteral("Unknown") : version_},
  };
}

Reply GlimmersteadHostChannel::registration(bool again) {
  // Both checks run before anything changes, so a refusal over system or location leaves an
  // existing registration alone.
  if (!machine_.supportsServices()) return unsupported();
  if (!machine_.runsFromApplications()) {
    return refused(
        QStringLiteral("location"),
        QStringLiteral("Move Glimmerstead Host to the Applications folder, then open it from there."));
  }
  if (again) {
    // A restart removes the registration first, because a machine that finds the service enabled
    // may have nothing left to do. If the removal fails, no new registration is tried.
    if (HostResult gone = machine_.unregisterService(); !gone) {
      return refused(gone.error().code, gone.error().message);
    }
  }
  if (HostResult done = machine_.registerService(); !done)
    return refused(done.error().code, done.error().message);
  return QVariant();
}

void GlimmersteadHostChannel::openSettings() {
  settingsRequested_ = true;
  // Before the desktop is ready the request is only noted, and desktopReady shows the window
  // later.
  if (desktopReady_) showSettings();
}

void GlimmersteadHostChannel::showSettings() {
  (void)host_.show(0);
  (void)host_.focus(0);
}

}  // namespace runner
