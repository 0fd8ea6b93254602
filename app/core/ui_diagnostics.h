// The technician app's small, bounded log of what went wrong in its UI:
// `viewer-ui-errors.log`, one JSON object per line, in the app-support folder.
// It keeps Qt's own warnings and criticals, failures that reached a call
// scope, and the technician page's inventory lines; never message texts. The
// same record is written at most once per 30 s, at most 4 writes wait, and a
// line that would take the file past 524288 bytes empties it first. Writes run
// on the writer's own thread under flock on the log itself, so the UI thread
// never waits on the disk or on another process holding the lock.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>

namespace app {

class WindowContext;

class GlimmersteadUiDiagnostics {
 public:
  static constexpr qint64 kMaxBytes = 524288;
  static constexpr int kMaxPending = 4;
  static constexpr int kMaxRecent = 32;
  static constexpr qint64 kRepeatMs = 30000;

  // `now`: the current time (any zone; recorded in UTC).
  GlimmersteadUiDiagnostics(QString file, std::function<QDateTime()> now);
  // Ends after the writes still queued.
  ~GlimmersteadUiDiagnostics();
  GlimmersteadUiDiagnostics(const GlimmersteadUiDiagnostics&) = delete;
  GlimmersteadUiDiagnostics& operator=(const GlimmersteadUiDiagnostics&) = delete;

  // A technician page's inventory line; other texts are ignored.
  void inventory(const std::optional<QString>& message);
  // A "ui_error": `origin` "framework", else "async"; `kind` the error's type
  // name; `text` its text form (for the category), never written.
  void error(const QString& origin, const QString& kind, const std::optional<QString>& text,
             const std::optional<QString>& stack);

  // The program's own and Qt's source locations in a stack text, at most 24.
  static QStringList safeFrames(const std::optional<QString>& stack);
  // "unclassified" when the text is none.
  static QString errorCategory(const std::optional<QString>& text);
  // The unqualified name of a C++ type, "other" when it is not a plain name.
  static QString kindOf(const std::type_info& type);

  const QString& file() const { return m_file; }
  // Writes queued and not yet ended.
  int pending() const;
  // Blocks until every queued write has ended (for tests and the benchmark).
  void flush();

 private:
  void record(nlohmann::ordered_json fields);
  void work();
  void append(const std::string& line);

  QString m_file;
  std::function<QDateTime()> m_now;
  // record text -> when written, oldest first (UI thread only)
  std::list<std::pair<std::string, qint64>> m_recentOrder;
  std::map<std::string, std::list<std::pair<std::string, qint64>>::iterator> m_recent;

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_idle;
  std::deque<std::string> m_queue;
  int m_pending = 0;
  bool m_stopping = false;
  std::thread m_worker;
};

// Once per window start-up of the technician app: the writer for the log in
// the app-support folder, kept in the window's container, fed by the process's
// Qt message hook and by failures reaching a call scope. A failure leaves the
// app without the log; a second call does nothing.
void installGlimmersteadUiDiagnostics(WindowContext& ctx);
// The writer installed for the window, none when there is none.
std::shared_ptr<GlimmersteadUiDiagnostics> glimmersteadUiDiagnostics(WindowContext& ctx);
// Routes the process's hooks to `writer` while it lives.
void installGlimmersteadUiDiagnosticHandlers(const std::shared_ptr<GlimmersteadUiDiagnostics>& writer);

}  // namespace app
