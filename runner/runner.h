// The runner of one app: its windows and the channels that app serves them.
#pragma once

#include <memory>

#include "credential_store.h"
#include "cursor.h"
#include "host_machine.h"
#include "link_socket.h"
#include "runner_settings.h"
#include "window_host.h"

namespace runner {

class HostChannel;
class GlimmersteadHostChannel;
class CredentialsChannel;
class ViewerMenuChannel;
class ManageUsersWindowChannel;
class RelativeMouse;
class LinksChannel;

class Runner {
 public:
  struct Options {
    RunnerSettings settings;
    WindowHost::Engine engine;
    // The technician app's saved sign-in.
    std::unique_ptr<CredentialStore> credentials;
    // Ends the application ("terminate"), once its windows have closed.
    std::function<void()> terminate;
    // The app's short version.
    QString version;
    // Links that later launches hand over, when this process holds them.
    std::unique_ptr<LinkSocket> links = {};
    // What the Host app asks of this machine; none: this system's own.
    std::unique_ptr<HostMachine> hostMachine = {};
    // The pointer that relative mouse mode holds; none: the system's.
    std::unique_ptr<Cursor> cursor = {};
  };

  explicit Runner(Options options);
  ~Runner();

  WindowHost& host() { return *host_; }
  const RunnerSettings& settings() const { return settings_; }
  // Set once the Host app's main window said "desktopReady".
  bool desktopReady() const;
  // The Host app's settings (its main window), as the Mac's menu bar or Dock
  // asks for them: shown once the Host desktop is ready.
  void openHostSettings();

 private:
  RunnerSettings settings_;
  std::unique_ptr<CredentialStore> credentials_;
  std::unique_ptr<HostMachine> hostMachine_;
  std::unique_ptr<Cursor> cursor_;
  std::unique_ptr<WindowHost> host_;
  std::unique_ptr<RelativeMouse> mouse_;
  std::unique_ptr<HostChannel> hostChannel_;
  std::unique_ptr<LinksChannel> linksChannel_;
  std::unique_ptr<LinkSocket> links_;
  std::unique_ptr<GlimmersteadHostChannel> glimmersteadHost_;
  std::unique_ptr<CredentialsChannel> credentialsChannel_;
  std::unique_ptr<ViewerMenuChannel> viewerMenu_;
  std::unique_ptr<ManageUsersWindowChannel> manageUsersWindow_;
  bool terminating_ = false;
};

}  // namespace runner
