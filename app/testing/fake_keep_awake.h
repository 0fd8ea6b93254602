// A keep-awake switch that counts what it is asked.
#pragma once

#include "session/wakelock.h"

namespace app::common {

class FakeKeepAwake : public KeepAwake {
 public:
  int acquired = 0;
  int released = 0;
  void acquire() override { ++acquired; }
  void release() override { ++released; }
};

}  // namespace app::common
