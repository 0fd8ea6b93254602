// The root of every window's content: it holds what the window's builder made
// and makes it anew on `rebuild`, so that a language change reaches every text.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

namespace app {
class WindowContext;
}

namespace app::common {

class RefreshWrapper : public QWidget {
  Q_OBJECT

 public:
  using Builder = std::function<QWidget*()>;

  // Fills itself with `builder`'s widget at once. The window's context finds it
  // through `current`.
  RefreshWrapper(WindowContext& ctx, Builder builder, QWidget* parent = nullptr);

  // The nearest wrapper above `widget` (or `widget` itself); none, logged, when
  // there is none.
  static RefreshWrapper* of(QWidget* widget);
  // The window's own wrapper; none before the window made one.
  static RefreshWrapper* current(WindowContext& ctx);

  // Makes the content anew and applies the native window look again.
  void rebuild();
  QWidget* child() const { return m_child; }

 private:
  WindowContext& m_ctx;
  Builder m_builder;
  QPointer<QWidget> m_child;
};

}  // namespace app::common
