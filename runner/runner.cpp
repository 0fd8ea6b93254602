/*
 * Builds the channels that one app serves its windows and ties them to a shared window host,
 * cursor and relative mouse. Host and links channels are served for each app; the Host and
 * Technician apps add their own by `settings_.app`. A window's call comes through the host to a
 * small lambda that passes it on to the channel's handle(). The lambdas own nothing, so the
 * channel objects have to outlive the windows, and the destructor sees to that order.
 */
#include "runner.h"

#include "credentials_channel.h"
#include "glimmerstead_host_channel.h"
#include "host_channel.h"
#include "link_socket.h"
#include "links_channel.h"
#include "manage_users_window_channel.h"
#include "relative_mouse.h"
#include "viewer_menu_channel.h"
#include "window_port/channels.h"

namespace runner {

namespace {

template <typename Channel>
Handler handlerOf(Channel& channel) {
  return [&channel](const QString& method, const QVariant& arg, int caller) {
    return channel.handle(method, arg, caller);
  };
}

}  // namespace

Runner::Runner(Options options)
    : settings_(options.settings),
      credentials_(std::move(options.credentials)),
      hostMachine_(std::move(options.hostMachine)),
      cursor_(options.cursor ? std::move(options.cursor) : std::make_unique<SystemCursor>()),
      host_(std::make_unique<WindowHost>(std::move(options.engine))),
      mouse_(std::make_unique<RelativeMouse>(*host_, *cursor_)),
      hostChannel_(std::make_unique<HostChannel>(*host_, *mouse_,
                                                 [this, quit = std::move(options.terminate)] {
                                                   // Set before closeAll() and not reset, so a second
                                                   // "terminate", even one made while windows are
                                                   // closing, returns here and `quit` runs at most
                                                   // once.
                                                   if (terminating_) return;
                                                   terminating_ = true;
                                                   // Each window's page hears its close first.
                                                   host_->closeAll();
                                                   // Calling an empty std::function throws, and Options
                                                   // may come without `terminate`.
                                                   if (quit) quit();
                                                 })),
      linksChannel_(std::make_unique<LinksChannel>(*host_)),
      links_(std::move(options.links)) {
  host_->serveChannel(kHostChannel, handlerOf(*hostChannel_));
  host_->serveChannel(kLinksChannel, handlerOf(*linksChannel_));
  if (links_) {
    // The channel is the context object: Qt drops the connection when it is destroyed, before the
    // raw pointer in the lambda could dangle.
    QObject::connect(links_.get(), &LinkSocket::received, linksChannel_.get(),
                     [channel = linksChannel_.get()](const QString& link) { channel->deliver(link); });
  }
  if (settings_.app == App::Host) {
    if (!hostMachine_) hostMachine_ = makeHostMachine();
    glimmersteadHost_ = std::make_unique<GlimmersteadHostChannel>(*host_, *hostMachine_, options.version);
    host_->serveChannel(kGlimmersteadHostChannel, handlerOf(*glimmersteadHost_));
    if (settings_.openHostSettings) glimmersteadHost_->openSettings();
  }
  if (settings_.app == App::Technician) {
    // Without a store the channel is not served at all, so a call finds no channel instead of a
    // failing one.
    if (credentials_) {
      credentialsChannel_ = std::make_unique<CredentialsChannel>(*credentials_);
      host_->serveChannel(kCredentialsChannel, handlerOf(*credentialsChannel_));
    }
    viewerMenu_ = std::make_unique<ViewerMenuChannel>(*host_);
    host_->serveChannel(kViewerMenuChannel, handlerOf(*viewerMenu_));
    manageUsersWindow_ = std::make_unique<ManageUsersWindowChannel>(*host_);
    host_->serveChannel(kManageUsersWindowChannel, handlerOf(*manageUsersWindow_));
  }
}

Runner::~Runner() {
  // Windows first: their code may still hold on to the channels.
  links_.reset();
  // The mouse holds a reference to the host and so goes before it. Left to the members' reverse
  // order, the channels would go before the windows.
  mouse_.reset();
  host_.reset();
}

bool Runner::desktopReady() const {
  return glimmersteadHost_ && glimmersteadHost_->desktopReady();
}

void Runner::openHostSettings() {
  if (glimmersteadHost_) glimmersteadHost_->openSettings();
}

}  // namespace runner
