// What the file-transfer page and its tab window decide without widgets: how
// a job card looks, and which tab a "new_file_transfer" call opens.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "features/file_transfer/model/job_progress.h"

namespace app::views {

enum class JobIcon { remove, upload, download };

struct JobCardLook {
  JobIcon icon = JobIcon::upload;
  // The progress bar, only while a transfer runs.
  bool showBar = false;
  double fraction = 0;
  bool showResume = false;
};
JobCardLook jobCardLook(const models::JobProgress& job);

// The tab parameters a "new_file_transfer" call carries; none when its text is
// no JSON object or has no text `id`, so that no tab is added.
std::optional<QJsonObject> newFileTransferArguments(const QString& text);

}  // namespace app::views
