/*
 * Hands out the job ids of one window. `of` keeps a single instance in the window's container, and
 * `next` asks the core first and counts on its own when that fails.
 */
#include "features/file_transfer/model/job_id.h"

#include <QDebug>
#include <exception>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/file_transfer/log.h"

namespace app::models {

JobID& JobID::of(WindowContext& ctx) {
  if (JobID* id = ctx.container().find<JobID>()) return *id;
  return ctx.container().put(std::make_shared<JobID>(ctx));
}

int JobID::next() {
  // Set on both failing ways, a thrown error and text that is not a number; the local count then
  // gives 1 first.
  QString error;
  try {
    const QString text = m_ctx.bind().mainGetCommonSync(QStringLiteral("transfer-job-id"));
    bool ok = false;
    const int id = text.toInt(&ok);
    if (ok) return id;
    error = QStringLiteral("not a number: ") + text;
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  qCDebug(lcFileTransfer).noquote() << "Failed to get transfer job id:" << error;
  return ++m_local;
}

}  // namespace app::models
