// Where job ids come from: the core's "transfer-job-id" counter, or a counter
// of the window's own when the core cannot give one. One per window.
#pragma once

namespace app {
class WindowContext;
}

namespace app::models {

class JobID {
 public:
  explicit JobID(WindowContext& ctx) : m_ctx(ctx) {}
  // The window's own, made on first use.
  static JobID& of(WindowContext& ctx);

  int next();

 private:
  WindowContext& m_ctx;
  int m_local = 0;
};

}  // namespace app::models
