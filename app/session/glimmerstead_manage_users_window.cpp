/*
 * Tracks at most one sub-window id next to the client and permission it depends on, and relays
 * that window's load and save requests to the account server. configure has to supply a client
 * with a session and the permission before open or handle can succeed. Both copy the generation
 * before a step during which access may change and compare it afterwards, dropping work begun
 * under earlier access. Clearing the stored id is enough to cut a window off, since handle refuses
 * a caller that doesn't match it.
 */
#include "session/glimmerstead_manage_users_window.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <functional>

#include <window_port/window_port.h>

#include "core/scoped_task.h"
#include "core/window_context.h"
#include "session/glimmerstead_api.h"

namespace app::models {

namespace {

// Carries `signedOut` besides the text, unlike manageUsersFailure, whose answers say nothing about
// the session.
const QVariantMap& manageUsersAccessEnded() {
  static const QVariantMap answer{{"error", "Access ended. Close this window and sign in again."},
                                  {"signedOut", true}};
  return answer;
}

QVariantMap manageUsersFailure(const QString& message) {
  return {{"error", message}};
}

}  // namespace

GlimmersteadManageUsersWindow::GlimmersteadManageUsersWindow(WindowContext& ctx) : m_ctx(ctx), m_scope(ctx) {}

GlimmersteadManageUsersWindow::~GlimmersteadManageUsersWindow() = default;

GlimmersteadManageUsersWindow& GlimmersteadManageUsersWindow::of(WindowContext& ctx) {
  if (auto* found = ctx.container().find<GlimmersteadManageUsersWindow>()) return *found;
  return ctx.container().put(std::make_shared<GlimmersteadManageUsersWindow>(ctx));
}

bool GlimmersteadManageUsersWindow::signedIn() const {
  return m_client && m_client->hasSession();
}

// False while no window is known, since an empty optional equals no caller id.
bool GlimmersteadManageUsersWindow::current(int caller) const {
  return m_windowId == caller && m_mayManage && signedIn();
}

void GlimmersteadManageUsersWindow::configure(std::shared_ptr<GlimmersteadApi> client, bool mayManage) {
  // Configuring the same client again with the permission keeps the window and its pending
  // answers; another client or a withdrawn permission ends both.
  if (client != m_client || !mayManage) {
    ++m_generation;
    closeWindow();
  }
  m_client = std::move(client);
  m_mayManage = mayManage;
}

QCoro::Task<void> GlimmersteadManageUsersWindow::open(bool dark) {
  if (!m_mayManage || !signedIn())
    throw GlimmersteadError(QStringLiteral("Sign in with an Admin or Group Admin account."));
  const int generation = m_generation;
  runner::WindowPort* port = m_ctx.host();
  if (!port) throw GlimmersteadError(QStringLiteral("Could not open Manage Users."));
  // A stored id can outlive its window, so it counts only while the port still lists it. Otherwise
  // a new window is made and its id replaces the old one.
  if (m_windowId && port->windowIds().contains(*m_windowId)) {
    (void)port->show(*m_windowId);
    (void)port->focus(*m_windowId);
    co_return;
  }
  const QJsonObject argument{{"type", "glimmerstead-manage-users"}, {"dark", dark}};
  const int id =
      port->createWindow(QString::fromUtf8(QJsonDocument(argument).toJson(QJsonDocument::Compact)));
  // The new id isn't in m_windowId yet, so closeWindow could not reach this window; it is closed
  // through the local id instead.
  if (generation != m_generation || !m_mayManage) {
    // Access changed while the window was made.
    (void)port->setPreventClose(id, false);
    (void)port->close(id);
    co_return;
  }
  // Stored before the steps run, so that closeWindow finds the window when one of them fails.
  m_windowId = id;
  const std::function<runner::Done()> steps[] = {
      [&] { return port->setTitle(id, QString::fromUtf8(kManageUsersWindowTitle)); },
      [&] { return port->setFrame(id, QRect(0, 0, 1180, 820)); }, [&] { return port->center(id); },
      [&] { return port->show(id); }, [&] { return port->focus(id); }};
  // The order matters: title, size and position are set before the window is shown, and the first
  // failure ends the sequence. The lambdas borrow `port` and `id` by reference, which holds
  // because nothing suspends while they run.
  for (const auto& step : steps) {
    if (const runner::Done done = step(); !done) {
      closeWindow();
      throw GlimmersteadError(done.error().message);
    }
  }
}

void GlimmersteadManageUsersWindow::closeWindow() {
  // The id is taken out before the port is used, so the window is forgotten even without a port,
  // and a nested call finds nothing left to close.
  const std::optional<int> id = std::exchange(m_windowId, std::nullopt);
  runner::WindowPort* port = m_ctx.host();
  if (!id || !port) return;
  (void)port->setPreventClose(*id, false);
  (void)port->close(*id);
}

QCoro::Task<void> GlimmersteadManageUsersWindow::close() {
  closeWindow();
  co_return;
}

QCoro::Task<QVariantMap> GlimmersteadManageUsersWindow::handle(int caller, QVariant arg) {
  if (!current(caller)) co_return manageUsersAccessEnded();
  if (arg.typeId() != QMetaType::QVariantMap)
    co_return manageUsersFailure(QStringLiteral("Invalid access request."));
  const QVariantMap message = arg.toMap();
  const QVariant operation = message.value(QStringLiteral("operation"));
  if (operation == QLatin1String("ready")) co_return QVariantMap{{"ready", true}};
  if (operation == QLatin1String("closed")) {
    // The page reports its own closing, so the id is dropped without a call to the port.
    m_windowId.reset();
    co_return QVariantMap{{"ok", true}};
  }
  const bool save = operation == QLatin1String("save");
  if (!save && operation != QLatin1String("load"))
    co_return manageUsersFailure(QStringLiteral("Invalid access request."));
  const QVariant body = message.value(QStringLiteral("body"));
  if (save && body.typeId() != QMetaType::QVariantMap)
    co_return manageUsersFailure(QStringLiteral("Invalid access changes."));
  const int generation = m_generation;
  // Kept while the request is out, whatever the page does with its client.
  std::shared_ptr<GlimmersteadApi> client = m_client;
  try {
    const QString path = QStringLiteral("/api/group-user-access");
    // Stays empty for "load", which sends the path alone; "save" fills it with the page's map,
    // converted through JSON text.
    std::optional<GlimmersteadBody> json;
    if (save) {
      const QByteArray text =
          QJsonDocument(QJsonObject::fromVariantMap(body.toMap())).toJson(QJsonDocument::Compact);
      json = GlimmersteadBody::parse(text.toStdString());
    }
    // Ended with the manager, whoever awaits the answer.
    auto asking = m_scope.run(
        [&] { return scoped(json ? client->request(path, std::move(*json)) : client->request(path)); });
    const QJsonObject answer = co_await std::move(asking);
    // The generation reveals a changed client or permission, and `current` a closed window or lost
    // session. Either one discards an answer that did arrive.
    if (generation != m_generation || !current(caller)) co_return manageUsersAccessEnded();
    co_return QVariantMap{{"data", answer.toVariantMap()}};
  } catch (const GlimmersteadError& e) {
    // Account errors keep their own text and session flag; other exceptions get a fixed message,
    // so their wording doesn't reach the page.
    co_return QVariantMap{{"error", e.message}, {"signedOut", e.signedOut}};
  } catch (const std::exception&) {
    co_return manageUsersFailure(
        QStringLiteral("Could not complete the access request. Close and try again."));
  }
}

}  // namespace app::models
