/*
 * Builds the texts of a job row from its fields. `getStatus` works out the counts and sizes first,
 * then lets the job type choose which of them follow the state word from `display`; `append` joins
 * the parts so that an empty one leaves no stray separator. `percentText` stands apart and reads
 * only the two sizes.
 */
#include "features/file_transfer/model/job_progress.h"

#include <algorithm>

#include "kit/display.h"
#include "kit/translate.h"

namespace app::models {

namespace {

// `piece` after `text`, with `sep` between when both have something.
void append(QString& text, const QString& piece, const QString& sep) {
  if (piece.isEmpty()) return;
  if (!text.isEmpty()) text += sep;
  text += piece;
}

}  // namespace

QString JobProgress::display(WindowContext& ctx) const {
  // A cancelled or skipped transfer can be in the done state too, so `err` tells it from a
  // finished one.
  if (type == JobType::transfer && state == JobState::done) {
    if (err == QLatin1String("cancel")) return common::translate(ctx, QStringLiteral("Cancel"));
    if (err == QLatin1String("skipped")) return common::translate(ctx, QStringLiteral("Skipped"));
  }
  if (type == JobType::deleteFile && err == QLatin1String("cancel"))
    return common::translate(ctx, QStringLiteral("Cancel"));
  return displayText(ctx, state);
}

QString JobProgress::getStatus(WindowContext& ctx) {
  // For a reported job `fileNum` is taken as an index, hence the one added: index 1 of 4 entries
  // shows "2/4 files". The minimum below keeps the count from passing the total.
  const int64_t shown = reported ? fileNum + 1 : fileNum;
  int64_t count = std::min(shown, numEntries);
  if (state == JobState::done) {
    finishedSize = totalSize;
    count = numEntries;
  }
  const QString countText = QStringLiteral("%1/%2 files").arg(count).arg(numEntries);
  const QString totalText = totalSize < 1 ? QString() : common::readableFileSize(double(totalSize));
  const QString progressText = finishedSize < 1 || totalSize < 1
                                   ? QString()
                                   : common::readableFileSize(double(finishedSize)) + QStringLiteral(" / ") +
                                         common::readableFileSize(double(totalSize));
  const QString comma = QStringLiteral(", ");
  QString out;
  switch (type) {
    case JobType::deleteFile:
      return display(ctx);
    case JobType::deleteDir:
      if (state == JobState::done || state == JobState::error) out = display(ctx);
      append(out, countText, QStringLiteral(" "));
      append(out, totalText, comma);
      return out;
    case JobType::transfer:
      // Idle and running rows get no state word, so their line begins with the count.
      if (state != JobState::none && state != JobState::inProgress) out = display(ctx);
      append(out, countText, comma);
      if (state != JobState::inProgress) append(out, totalText, comma);
      if (state == JobState::inProgress) append(out, progressText, comma);
      return out;
  }
  return {};
}

QString JobProgress::percentText() const {
  if (totalSize < 1) return QStringLiteral("0%");
  // Rounded to a whole number: 1 of 3 bytes gives "33%".
  return QString::number(double(finishedSize) / double(totalSize) * 100, 'f', 0) + QChar('%');
}

}  // namespace app::models
