// Errors of the call frame. Every error reaches the caller of the operation;
// the frame neither logs nor retries.
#pragma once

#include <QString>
#include <stdexcept>

#include "core/bridge/value.h"

namespace app::generated_bridge {

// An error carrying a code: the core's error answer, or "EXECUTE_SYNC" /
// "EXECUTE_SYNC_ABORT" of a synchronous call.
class BridgeError : public std::runtime_error {
 public:
  BridgeError(QString code, QString message, Value details = {})
      : std::runtime_error((code + QStringLiteral(": ") + message).toStdString()),
        m_code(std::move(code)),
        m_message(std::move(message)),
        m_details(std::move(details)) {}

  const QString& code() const { return m_code; }
  const QString& message() const { return m_message; }
  const Value& details() const { return m_details; }

 private:
  QString m_code;
  QString m_message;
  Value m_details;
};

// A value of the wrong kind for the operation's result.
class TypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An asynchronous call whose port was answered with the end-of-stream item.
class StreamClosedError : public std::runtime_error {
 public:
  StreamClosedError() : std::runtime_error("stream closed") {}
};

// An exported symbol missing from the process.
class SymbolNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr auto kExecuteSync = "EXECUTE_SYNC";
inline constexpr auto kExecuteSyncAbort = "EXECUTE_SYNC_ABORT";

}  // namespace app::generated_bridge
