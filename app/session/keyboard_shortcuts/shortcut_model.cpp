/*
 * Runs the action behind a triggered shortcut and reads and writes the shortcuts option. Each
 * session has one model, which maps action ids to handlers and to refreshers that run before them;
 * the session's event route delivers the ids. The static functions work on a window's stored
 * option instead, with the parsed form cached per window.
 */
#include "session/keyboard_shortcuts/shortcut_model.h"

#include <QDebug>
#include <nlohmann/json.hpp>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "session/log.h"
#include "session/model.h"

namespace app::models {

namespace {

using json = nlohmann::ordered_json;
using common::ShortcutConfig;

// The window's parse of the option, redone when its text changes.
struct ShortcutConfigCache {
  std::optional<QString> raw;
  ShortcutConfig config = ShortcutConfig::parse(QString());
  ShortcutConfig active = config;
};

QString optionKey() {
  return QString::fromLatin1(common::kKeyboardShortcutsOption);
}

// Empty, malformed or non-object text gives an empty object, so the next write replaces it. Keys
// the setters do not touch are carried over.
json storedObject(WindowContext& ctx) {
  const QString text = ctx.bind().mainGetLocalOption(optionKey());
  if (text.isEmpty()) return json::object();
  json decoded = json::parse(text.toStdString(), nullptr, false);
  return decoded.is_object() ? decoded : json::object();
}

// The reload comes after the write has finished, so that it finds the new text.
QCoro::Task<void> writeObject(WindowContext& ctx, json object) {
  co_await ctx.bind().mainSetLocalOption(optionKey(), QString::fromStdString(object.dump()));
  ctx.bind().mainReloadKeyboardShortcuts();
}

}  // namespace

ShortcutModel::ShortcutModel(FFI& session)
    : QObject(&session), m_session(&session), m_scope(session.context()) {}

ShortcutModel::~ShortcutModel() = default;

// Checked again after a wait, because the session may close in the meantime.
bool ShortcutModel::live() const {
  return m_session && !m_session->closed;
}

void ShortcutModel::registerHandler(const QString& actionId, Handler handler) {
  if (live()) m_handlers[actionId] = std::move(handler);
}

void ShortcutModel::registerRefresher(const QStringList& actionIds, Refresher refresher) {
  if (!live()) return;
  // All the ids share one pointer, and runAction compares that pointer to notice that a refresher
  // was replaced.
  auto shared = std::make_shared<Refresher>(std::move(refresher));
  for (const QString& id : actionIds) m_refreshers[id] = shared;
}

void ShortcutModel::removeHandler(const QString& actionId) {
  m_handlers.erase(actionId);
}

void ShortcutModel::clear() {
  m_handlers.clear();
  m_refreshers.clear();
}

void ShortcutModel::onTriggered(const QString& actionId) {
  if (!live()) return;
  m_scope.start([&] { return runAction(actionId); }, "ShortcutModel", "shortcut_triggered");
}

QCoro::Task<void> ShortcutModel::trigger(QString actionId) {
  return m_scope.run([=, this] { return runAction(actionId); });
}

QCoro::Task<void> ShortcutModel::runAction(QString actionId) {
  if (!live()) co_return;
  try {
    auto refresher = m_refreshers.find(actionId);
    if (refresher != m_refreshers.end()) {
      // This copy keeps the refresher alive while it is suspended, even if clear() empties the
      // map.
      std::shared_ptr<Refresher> ran = refresher->second;
      co_await cancellable((*ran)());
      auto now = m_refreshers.find(actionId);
      // If the refresher was removed or replaced during the wait, the action is dropped, since its
      // handlers may belong to the earlier registration.
      if (now == m_refreshers.end() || now->second != ran) co_return;
    }
    if (!live()) co_return;
    // Looked up after the refresher, so a handler it has just registered is the one used.
    auto handler = m_handlers.find(actionId);
    if (handler == m_handlers.end()) {
      qCDebug(lcSession).noquote() << "shortcut_triggered: no handler for " + actionId;
      co_return;
    }
    // Copied so that the handler can be removed or replaced while it runs.
    Handler run = handler->second;
    co_await run();
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << "shortcut_triggered: handler failed for " + actionId + ": " +
                                        QString::fromUtf8(e.what()) + "\n";
  }
}

ShortcutConfig ShortcutModel::config(WindowContext& ctx, bool active) {
  auto* cache = ctx.container().find<ShortcutConfigCache>();
  if (!cache) cache = &ctx.container().put(std::make_shared<ShortcutConfigCache>());
  const QString text = ctx.bind().mainGetLocalOption(optionKey());
  if (cache->raw != text) {
    cache->config = ShortcutConfig::parse(text);
    cache->active = cache->config.forPlatform(currentPlatformCapabilities());
    // Set last, so if parsing throws, the text still counts as changed and the next call parses it
    // again.
    cache->raw = text;
  }
  return active ? cache->active : cache->config;
}

QCoro::Task<void> ShortcutModel::setEnabled(WindowContext& ctx, bool value) {
  json object = storedObject(ctx);
  object["enabled"] = value;
  // Defaults are considered only when switching on. Otherwise existing bindings are kept and
  // passed through shortcutBindingMapsFrom, and switching off does not delete them.
  if (value && common::shouldSeedDefaultShortcutBindings(object)) {
    const json defaults = common::decodeDefaultBindings(ctx.bind().mainGetDefaultKeyboardShortcuts());
    object["bindings"] = common::filterDefaultBindingsForPlatform(defaults, currentPlatformCapabilities());
  } else if (object.contains("bindings")) {
    object["bindings"] = common::shortcutBindingMapsFrom(object["bindings"]);
  }
  co_await writeObject(ctx, std::move(object));
}

QCoro::Task<void> ShortcutModel::setPassThrough(WindowContext& ctx, bool value) {
  json object = storedObject(ctx);
  object["pass_through"] = value;
  co_await writeObject(ctx, std::move(object));
}

ShortcutModel& shortcutModelOf(FFI& session) {
  // The model is a direct child of its session, which owns and deletes it. Finding it here keeps
  // the route and the clear hook below from being set up twice.
  if (auto* existing = session.findChild<ShortcutModel*>(QString(), Qt::FindDirectChildrenOnly))
    return *existing;
  auto* model = new ShortcutModel(session);
  QPointer<ShortcutModel> weak(model);
  session.setEventRoute(QStringLiteral("shortcut_triggered"),
                        [weak](const QJsonObject& event) -> QCoro::Task<void> {
                          if (weak) weak->onTriggered(event.value(QStringLiteral("action")).toString());
                          co_return;
                        });
  // The earlier hook is kept and called first, so whatever was registered before still gets
  // cleared. The weak pointer turns both callbacks into no-ops for the model once it is deleted.
  auto previous = session.siblings.shortcutClear;
  session.siblings.shortcutClear = [weak, previous] {
    if (previous) previous();
    if (weak) weak->clear();
  };
  return *model;
}

}  // namespace app::models
