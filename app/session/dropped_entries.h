// Files dropped on the program, checked before anything is sent.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace app::models {

struct DroppedEntry {
  QString name;
  QString path;
  qint64 size = 0;
  qint64 modifiedTime = 0;
};

// One entry per distinct path, in order; throws GlimmersteadError with the text to show.
QList<DroppedEntry> glimmersteadDroppedEntries(const QStringList& paths);

}  // namespace app::models
