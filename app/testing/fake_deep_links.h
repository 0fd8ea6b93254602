// Links a test hands the window: the launch link, and any it delivers later.
#pragma once

#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "session/deep_links.h"

namespace app::utils {

class FakeDeepLinks : public DeepLinks {
  Q_OBJECT

 public:
  std::optional<QString> launchLink;
  QCoro::Task<std::optional<QString>> initialLink() override { co_return launchLink; }
  void deliver(const QString& link) { emit received(link); }
};

}  // namespace app::utils
