// What the connection manager's file log is read from: the core's reports of
// an incoming connection's transfers, removals, new folders and renames, and
// the log row the window shows.
#pragma once

#include <QJsonObject>
#include <QString>
#include <stdexcept>

#include "session/job_state.h"

namespace app::models {

enum class CmFileAction { none, localToRemote, remoteToLocal, remove, createDir, rename };
// "CmFileAction.localToRemote".
QString toText(CmFileAction action);

// A member present with a value of another kind: the record is not read at all.
class CmFileLogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A missing member takes its default in each of these.
struct TransferJobSerdeData {
  int64_t connId = 0;
  // A number or a decimal text; 0 when the text does not parse.
  int64_t id = 0;
  QString dataSource;
  bool isRemote = false;
  int64_t totalSize = 0;
  int64_t finishedSize = 0;
  int64_t transferred = 0;
  bool done = false;
  bool cancel = false;
  QString error;

  static TransferJobSerdeData fromJson(const QJsonObject& json);
};

// A removal or a folder creation.
struct FileActionLog {
  int64_t connId = 0;
  int64_t id = 0;
  QString path;
  bool dir = false;

  static FileActionLog fromJson(const QJsonObject& json);
};

struct FileRenamenLog {
  int64_t connId = 0;
  QString path;
  QString newName;

  static FileRenamenLog fromJson(const QJsonObject& json);
};

// One row of a connection's log.
struct CmFileLog {
  JobState state = JobState::none;
  int64_t id = 0;
  double speed = 0;
  int64_t finishedSize = 0;
  int64_t totalSize = 0;
  CmFileAction action = CmFileAction::none;
  QString fileName;
  QString err;
  int64_t lastTransferred = 0;
  // Steady clock reading (ms) of the row's last speed sample.
  int64_t lastSample = 0;

  // "Skipped" for a skipped row that is done, else the state's word.
  QString display(WindowContext& ctx) const;
};

}  // namespace app::models
