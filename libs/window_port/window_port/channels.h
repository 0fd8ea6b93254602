// Names of the channels the runner serves to the UI program.
#pragma once

namespace runner {

// Every app: window appearance, quitting, the pointer.
inline constexpr char kHostChannel[] = "org.velmoran.velmoran/host";
// Every app: links the system delivers while the app runs.
inline constexpr char kLinksChannel[] = "glimmerstead/links";
// The Host app: its desktop and the controls of this machine.
inline constexpr char kGlimmersteadHostChannel[] = "glimmerstead/host";
// The technician app.
inline constexpr char kCredentialsChannel[] = "com.tavrelsecurity.glimmerstead/credentials";
inline constexpr char kViewerMenuChannel[] = "com.tavrelsecurity.glimmerstead/viewer-menu";
inline constexpr char kManageUsersWindowChannel[] = "com.tavrelsecurity.glimmerstead/manage-users-window";

}  // namespace runner
