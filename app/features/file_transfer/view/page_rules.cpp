/*
 * Turns a job's type, state and sizes into what its card shows, and a call's text into tab
 * arguments, without keeping any state.
 */
#include "features/file_transfer/view/page_rules.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace app::views {

using models::JobState;
using models::JobType;

JobCardLook jobCardLook(const models::JobProgress& job) {
  JobCardLook look;
  if (job.type == JobType::deleteFile || job.type == JobType::deleteDir)
    look.icon = JobIcon::remove;
  else
    look.icon = job.isRemote ? JobIcon::download : JobIcon::upload;
  look.showBar = job.type == JobType::transfer && job.state == JobState::inProgress;
  // A total below 1 gives 0 and so never divides by zero; 50 finished of 200 gives 0.25.
  look.fraction = job.totalSize >= 1 ? double(job.finishedSize) / double(job.totalSize) : 0;
  look.showResume = job.state == JobState::paused;
  return look;
}

std::optional<QJsonObject> newFileTransferArguments(const QString& text) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject args = doc.object();
  const QJsonValue id = args.value(QStringLiteral("id"));
  // A numeric id such as 7 is refused too: only a non-empty JSON string counts.
  if (!id.isString() || id.toString().isEmpty()) return std::nullopt;
  return args;
}

}  // namespace app::views
