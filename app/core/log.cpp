#include "core/log.h"

#include <QByteArray>
#include <QString>
#include <atomic>

#include <vumo_common/config/logging.h>
#include <vumo_common/log.h>

namespace app {

Q_LOGGING_CATEGORY(lcCore, "app.core")

namespace {

namespace vlog = vumo_common::log;

// Qt keeps one handler for the process; this is the one it replaced, where
// every line goes on.
std::atomic<QtMessageHandler> passOn{nullptr};

vlog::Level levelOf(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
      return vlog::Level::Debug;
    case QtInfoMsg:
      return vlog::Level::Info;
    case QtWarningMsg:
      return vlog::Level::Warn;
    case QtCriticalMsg:
    case QtFatalMsg:
      break;
  }
  return vlog::Level::Error;
}

// One record is one line of the file: a line break inside the text (a peer's
// name, a server's answer) is written as "\n", so no text can start a record
// of its own.
std::string oneLine(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  std::string out;
  out.reserve(static_cast<size_t>(utf8.size()));
  for (const char c : utf8) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

void toFile(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const vlog::Level level = levelOf(type);
  const std::string target = logTarget(context.category ? context.category : "default");
  if (!vlog::enabled(level, target)) return;
  // The text is the record's message as it stands, never a format.
  vlog::write(level, target, context.file ? context.file : "", context.line, oneLine(text));
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // A handler further on that hands the line back here (it was installed
  // around this one) ends the round.
  thread_local bool handling = false;
  if (handling) return;
  handling = true;
  try {
    toFile(type, context, text);
  } catch (...) {
    // A line the file cannot take is still passed on.
  }
  if (const QtMessageHandler next = passOn.load()) next(type, context, text);
  handling = false;
}

}  // namespace

std::string logTarget(std::string_view category) {
  std::string target;
  target.reserve(category.size() + 4);
  for (const char c : category) {
    if (c == '.') {
      target += "::";
    } else {
      target += c;
    }
  }
  return target;
}

bool openLogFile(std::string_view name) {
  // Direct writes: a line is in the file before the next one is logged, and
  // before the process ends on a fatal one.
  return vumo_common::config::init_log(false, name) != nullptr;
}

void installLogHandler() {
  const QtMessageHandler previous = qInstallMessageHandler(handleMessage);
  if (previous != handleMessage) passOn.store(previous);
}

}  // namespace app
