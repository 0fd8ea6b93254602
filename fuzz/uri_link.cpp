// Links from outside on arbitrary text: parsing must never crash, a refused
// link must log nothing of its query, and what an accepted link asks for is a
// command with an id that no option can be read from.
#include <QString>
#include <cstdlib>

#include "session/connect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const QString shown = app::common::linkForLog(text);
  if (shown.contains(QLatin1Char('?'))) std::abort();  // the query reached the log line
  const auto link = app::common::parseLink(text, QStringLiteral("app"));
  if (!link) return 0;
  const auto args = app::common::urlLinkToCmdArgs(*link);
  if (!args || args->isEmpty()) return 0;
  if (args->size() < 2 || !args->at(0).startsWith(QLatin1String("--"))) std::abort();
  const QString& id = args->at(1);
  if (id.isEmpty() || id.startsWith(QLatin1Char('-'))) std::abort();
  for (const QString& arg : *args) {
    for (QChar c : arg) {
      if (c.unicode() < 0x20 || c.unicode() == 0x7f) std::abort();
    }
  }
  return 0;
}
