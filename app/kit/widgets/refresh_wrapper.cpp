/*
 * Hosts one child widget made by a builder function and can replace it with a freshly built one.
 * Each wrapper registers itself in the window's context, where current() looks it up, while of()
 * finds one by climbing the parent chain.
 */
#include "kit/widgets/refresh_wrapper.h"

#include <QDebug>
#include <QVBoxLayout>
#include <memory>

#include "core/window_context.h"
#include "kit/log.h"
#include "kit/theme.h"

namespace app::common {

namespace {

// Where the window's context keeps its wrapper.
struct CurrentWrapper {
  // Becomes null when the wrapper is destroyed, so current() then answers null instead of a
  // dangling pointer.
  QPointer<RefreshWrapper> wrapper;
};

}  // namespace

RefreshWrapper::RefreshWrapper(WindowContext& ctx, Builder builder, QWidget* parent)
    : QWidget(parent), m_ctx(ctx), m_builder(std::move(builder)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (m_builder) {
    // Runs before the registration below, so current() does not yet return this wrapper during the
    // first build.
    m_child = m_builder();
    if (m_child) layout->addWidget(m_child);
  }
  auto current = std::make_shared<CurrentWrapper>();
  current->wrapper = this;
  ctx.container().put(current);
  ctx.setPages(this);
}

RefreshWrapper* RefreshWrapper::of(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* wrapper = qobject_cast<RefreshWrapper*>(w)) return wrapper;
  }
  qCDebug(lcKit).noquote()
      << "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?";
  return nullptr;
}

RefreshWrapper* RefreshWrapper::current(WindowContext& ctx) {
  CurrentWrapper* current = ctx.container().find<CurrentWrapper>();
  return current ? current->wrapper.data() : nullptr;
}

void RefreshWrapper::rebuild() {
  const auto& id = m_ctx.boot().kBootWindowId;
  qCDebug(lcKit).noquote() << QStringLiteral("=====Global State Rebuild (win-%1)=====")
                                  .arg(id ? QString::number(*id) : QStringLiteral("main"));
  (void)m_ctx.theme().updateSystemWindowTheme();  // not waited for
  if (!m_builder) return;
  QWidget* old = m_child;
  // The builder must return a new widget each time, since the previous one is deleted below. A
  // null result leaves the wrapper empty.
  m_child = m_builder();
  if (m_child) layout()->addWidget(m_child);
  if (old) {
    layout()->removeWidget(old);
    // Deferred because the rebuild may have been started by a signal from inside the old child.
    old->deleteLater();
  }
}

}  // namespace app::common
