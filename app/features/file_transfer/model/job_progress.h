// One row of a file-transfer session's job list: a transfer or a deletion,
// with the status line and the percentage the list shows.
#pragma once

#include <QString>
#include <cstdint>

#include "session/job_state.h"

namespace app {
class WindowContext;
}

namespace app::models {

struct JobProgress {
  JobType type = JobType::transfer;
  JobState state = JobState::none;
  // The core reported on the job, or the user answered for it.
  bool reported = false;
  int id = 0;
  // The index of the current file as the core reports it, or a count.
  int64_t fileNum = 0;
  double speed = 0;
  int64_t finishedSize = 0;
  int64_t totalSize = 0;
  int64_t numEntries = 0;
  // The source is the remote side.
  bool isRemote = false;
  QString fileName;
  // The core's last error; "cancel" after a cancellation; "skipped".
  QString err;

  // The state word of the row.
  QString display(WindowContext& ctx) const;
  // The status line ("Finished, 4/4 files, 3.00 MB"); a finished row's done size
  // becomes its total on the way.
  QString getStatus(WindowContext& ctx);
  // "42%"; "0%" without a total.
  QString percentText() const;
};

}  // namespace app::models
