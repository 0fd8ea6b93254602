/*
 * Turns job kinds and states into text in two forms: toText gives fixed identifiers that do not
 * depend on the language, and displayText gives translated words for the user.
 */
#include "session/job_state.h"

#include "kit/translate.h"

namespace app::models {

QString toText(JobType type) {
  switch (type) {
    case JobType::transfer:
      return QStringLiteral("JobType.transfer");
    case JobType::deleteFile:
      return QStringLiteral("JobType.deleteFile");
    case JobType::deleteDir:
      return QStringLiteral("JobType.deleteDir");
  }
  // The switch lists each enumerator and has no default, so a compiler can warn when a new one is
  // added. This line is reached just for a value outside the enumeration.
  return {};
}

QString toText(JobState state) {
  switch (state) {
    case JobState::none:
      return QStringLiteral("JobState.none");
    case JobState::inProgress:
      return QStringLiteral("JobState.inProgress");
    case JobState::done:
      return QStringLiteral("JobState.done");
    case JobState::error:
      return QStringLiteral("JobState.error");
    case JobState::paused:
      return QStringLiteral("JobState.paused");
  }
  return {};
}

QString displayText(WindowContext& ctx, JobState state) {
  switch (state) {
    case JobState::none:
      return common::translate(ctx, QStringLiteral("Waiting"));
    case JobState::inProgress:
      return common::translate(ctx, QStringLiteral("Transfer file"));
    case JobState::done:
      return common::translate(ctx, QStringLiteral("Finished"));
    case JobState::error:
      return common::translate(ctx, QStringLiteral("Error"));
    // A caller has to expect an empty text for a paused job.
    case JobState::paused:
      return {};
  }
  return {};
}

}  // namespace app::models
