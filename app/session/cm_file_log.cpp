/*
 * Reads the connection manager's file log records from JSON and gives the texts shown for them.
 * The read overloads pick the expected kind from the type of the target field. An absent key
 * leaves that field at its default, while a present one of the wrong kind, null included, throws
 * CmFileLogError and the whole record is dropped.
 */
#include "session/cm_file_log.h"

#include <QJsonValue>
#include <cmath>

#include "kit/translate.h"

namespace app::models {

namespace {

[[noreturn]] void wrongKind(const char* key) {
  throw CmFileLogError(std::string("file log: ") + key + " is of the wrong kind");
}

bool isInteger(const QJsonValue& v) {
  if (!v.isDouble()) return false;
  // JSON numbers arrive as doubles; beyond 2^53 neighbouring integers can no longer be told apart,
  // so larger values are refused.
  const double d = v.toDouble();
  return std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 9007199254740992.0;
}

void read(const QJsonObject& j, const char* key, int64_t& out) {
  const auto it = j.constFind(QLatin1String(key));
  if (it == j.constEnd()) return;
  if (!isInteger(*it)) wrongKind(key);
  out = static_cast<int64_t>(it->toDouble());
}

void read(const QJsonObject& j, const char* key, bool& out) {
  const auto it = j.constFind(QLatin1String(key));
  if (it == j.constEnd()) return;
  if (!it->isBool()) wrongKind(key);
  out = it->toBool();
}

void read(const QJsonObject& j, const char* key, QString& out) {
  const auto it = j.constFind(QLatin1String(key));
  if (it == j.constEnd()) return;
  if (!it->isString()) wrongKind(key);
  out = it->toString();
}

// A number, or a decimal text that gives 0 when it does not parse.
void readLenientId(const QJsonObject& j, const char* key, int64_t& out) {
  const auto it = j.constFind(QLatin1String(key));
  if (it == j.constEnd()) return;
  if (it->isString()) {
    // "42" gives 42; "abc", or digits too large for 64 bits, give 0 and do not throw.
    bool ok = false;
    const qlonglong n = it->toString().toLongLong(&ok);
    out = ok ? n : 0;
    return;
  }
  // Everything but a text goes through the strict integer reader, so a boolean or 1.5 still
  // throws.
  read(j, key, out);
}

}  // namespace

QString toText(CmFileAction action) {
  switch (action) {
    case CmFileAction::none:
      return QStringLiteral("CmFileAction.none");
    case CmFileAction::localToRemote:
      return QStringLiteral("CmFileAction.localToRemote");
    case CmFileAction::remoteToLocal:
      return QStringLiteral("CmFileAction.remoteToLocal");
    case CmFileAction::remove:
      return QStringLiteral("CmFileAction.remove");
    case CmFileAction::createDir:
      return QStringLiteral("CmFileAction.createDir");
    case CmFileAction::rename:
      return QStringLiteral("CmFileAction.rename");
  }
  // Reached only by a value outside the enum. Without a default branch, compilers can warn when a
  // new action lacks its case.
  return {};
}

TransferJobSerdeData TransferJobSerdeData::fromJson(const QJsonObject& j) {
  TransferJobSerdeData d;
  read(j, "connId", d.connId);
  // Only this id may come as a text; the id of a FileActionLog must be a number.
  readLenientId(j, "id", d.id);
  read(j, "dataSource", d.dataSource);
  read(j, "isRemote", d.isRemote);
  read(j, "totalSize", d.totalSize);
  read(j, "finishedSize", d.finishedSize);
  read(j, "transferred", d.transferred);
  read(j, "done", d.done);
  read(j, "cancel", d.cancel);
  read(j, "error", d.error);
  return d;
}

FileActionLog FileActionLog::fromJson(const QJsonObject& j) {
  FileActionLog d;
  read(j, "connId", d.connId);
  read(j, "id", d.id);
  read(j, "path", d.path);
  read(j, "dir", d.dir);
  return d;
}

FileRenamenLog FileRenamenLog::fromJson(const QJsonObject& j) {
  FileRenamenLog d;
  read(j, "connId", d.connId);
  read(j, "path", d.path);
  read(j, "newName", d.newName);
  return d;
}

QString CmFileLog::display(WindowContext& ctx) const {
  // Both conditions are needed: "skipped" counts only on a finished job, and every other
  // combination takes the general text for its state.
  if (state == JobState::done && err == QLatin1String("skipped"))
    return common::translate(ctx, QStringLiteral("Skipped"));
  return displayText(ctx, state);
}

}  // namespace app::models
