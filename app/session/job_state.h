// The kinds and states of a file-transfer job, with the words the job list and
// the connection manager's file log show for them.
#pragma once

#include <QString>

namespace app {
class WindowContext;
}

namespace app::models {

enum class JobType { transfer, deleteFile, deleteDir };
// In this order.
enum class JobState { none, inProgress, done, error, paused };

// "JobType.transfer", "JobState.inProgress".
QString toText(JobType type);
QString toText(JobState state);
// "Waiting", "Transfer file", "Finished", "Error", and nothing for paused, translated.
QString displayText(WindowContext& ctx, JobState state);

}  // namespace app::models
