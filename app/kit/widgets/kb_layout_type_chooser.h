// The keyboard-layout chooser of the session's keyboard dialog: a picture and a
// radio for "ISO" and "Not ISO"; a press asks the setter, and only a layout the
// setter took becomes the current one.
#pragma once

#include <QProperty>
#include <QWidget>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace app {
class WindowContext;
}

namespace app::common {

class KBLayoutTypeChooser : public QWidget {
  Q_OBJECT

 public:
  // Answers whether the new layout type was taken.
  using Setter = std::function<QCoro::Task<bool>(QString type)>;

  KBLayoutTypeChooser(WindowContext& ctx, std::shared_ptr<QProperty<QString>> current, Setter setter,
                      QWidget* parent = nullptr);

  static constexpr int kWidth = 360;
  static constexpr int kHeight = 200;
  static constexpr int kDividerHalfWidth = 4;
  static constexpr int kHalfWidth = 176;

  // What a press on a half does; completes once the setter answered.
  QCoro::Task<> choose(QString type);

 private:
  QWidget* half(WindowContext& ctx, const QString& type);

  std::shared_ptr<QProperty<QString>> m_current;
  Setter m_setter;
  std::vector<QPropertyNotifier> m_follow;
};

}  // namespace app::common
