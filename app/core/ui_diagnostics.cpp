/*
 * Keeps a small log of UI errors and inventory events as JSON lines, holding only fixed words,
 * numbers, type names and source positions, never the text of a message. Hooks for Qt's messages
 * and for failed scopes pass what they see to the current writer, but only on the thread that
 * installed them. There a record is reduced, checked against recent ones and queued; a worker
 * thread appends it under a file lock, so that processes can share the file. The mutex guards the
 * queue, the pending count and the stop flag, while the memory of recent records has no lock and
 * relies on a single recording thread.
 */
#include "core/ui_diagnostics.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <memory>

#include "core/call_scope.h"
#include "core/window_context.h"

namespace app {

namespace {

// Qt's messages for the situations the categories name, tested in this order.
struct DiagnosticsCategoryRule {
  const char* category;
  const char* fragment;
  // True if the fragment must open the message; otherwise it may stand anywhere in it.
  bool prefix;
};
// The first match wins, so a message that holds both a binding loop and a missing signal is a
// "reactive_builder".
constexpr DiagnosticsCategoryRule kDiagnosticsCategories[] = {
    {"reactive_builder", "Binding loop detected", false},
    {"missing_state", "QObject::connect: No such", false},
    {"disposed_state", "invalid nullptr parameter", false},
    {"build_reentrancy", "Recursive repaint detected", false},
    {"duplicate_key", "which already has a layout", false},
    {"layout_overflow", "QWidget::setGeometry: Unable to set geometry", true},
};

const QRegularExpression& diagnosticsInventoryPattern() {
  // The whole message has to fit, and \z, unlike $, also refuses a final newline. At most 12
  // digits means that each number fits a 64-bit integer.
  static const QRegularExpression re(
      QStringLiteral("^GS_INVENTORY event=(status_expiry|recovered|delayed)"
                     "((?: (?:online|checking|total|age_ms|duration_ms|http_status)=-?[0-9]{1,12})+)\\z"));
  return re;
}

// Captures only the path, line and column inside the brackets, so function names and any other
// text of a frame are left behind.
const QRegularExpression& diagnosticsFramePattern() {
  // The UI program's own folders and Qt's sources, as a build names them.
  static const QRegularExpression re(QStringLiteral(
      "\\(((?:app|runner|qtbase)/[A-Za-z0-9_/.\\-]{1,256}\\.(?:cpp|h):[0-9]{1,8}:[0-9]{1,8})\\)"));
  return re;
}

const QRegularExpression& diagnosticsKindPattern() {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_]{1,64}\\z"));
  return re;
}

// The Z is added by hand, so the time must be turned into UTC first; a local time would otherwise
// be labelled as UTC.
QString diagnosticsTime(const QDateTime& now) {
  return now.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

}  // namespace

// The worker thread starts here and may run work() before the constructor returns, so the members
// it uses must be declared before m_worker.
GlimmersteadUiDiagnostics::GlimmersteadUiDiagnostics(QString file, std::function<QDateTime()> now)
    : m_file(std::move(file)), m_now(std::move(now)), m_worker([this] { work(); }) {}

// Lines already queued are still written: the worker leaves only once the queue is empty, and
// join() waits for that, including any wait for the file lock.
GlimmersteadUiDiagnostics::~GlimmersteadUiDiagnostics() {
  {
    // The flag is set under the mutex so that the worker cannot miss it between testing its
    // condition and going to sleep.
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  m_worker.join();
}

// Counts the queued lines and the one being written.
int GlimmersteadUiDiagnostics::pending() const {
  std::lock_guard lock(m_mutex);
  return m_pending;
}

void GlimmersteadUiDiagnostics::flush() {
  std::unique_lock lock(m_mutex);
  // Returns when each line accepted so far has been written or lost. There is no time limit, so
  // another process holding the file lock also holds this call.
  m_idle.wait(lock, [this] { return m_pending == 0; });
}

QString GlimmersteadUiDiagnostics::errorCategory(const std::optional<QString>& text) {
  if (!text) return QStringLiteral("unclassified");
  for (const DiagnosticsCategoryRule& rule : kDiagnosticsCategories) {
    const QLatin1String fragment(rule.fragment);
    if (rule.prefix ? text->startsWith(fragment) : text->contains(fragment))
      return QLatin1String(rule.category);
  }
  return QStringLiteral("unclassified");
}

QStringList GlimmersteadUiDiagnostics::safeFrames(const std::optional<QString>& stack) {
  QStringList frames;
  if (!stack) return frames;
  auto it = diagnosticsFramePattern().globalMatch(*stack);
  while (it.hasNext() && frames.size() < 24) frames << it.next().captured(1);
  return frames;
}

QString GlimmersteadUiDiagnostics::kindOf(const std::type_info& type) {
  int status = 0;
  // The demangler allocates the name with malloc, so it has to be released with free.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  // A name that cannot be demangled stays empty, fails the pattern below and becomes "other".
  QString full = status == 0 && name ? QString::fromLatin1(name.get()) : QString();
  // Namespaces are where the type lives, not what it is; a template's
  // arguments stay and make it "other".
  if (!full.contains(QLatin1Char('<'))) full = full.mid(full.lastIndexOf(QLatin1String("::")) + 1);
  // The cut above starts at the second colon of the last "::", so "std::runtime_error" is
  // ":runtime_error" by now. A name without a namespace was kept whole, as -1 + 1 is 0.
  if (full.startsWith(QLatin1Char(':'))) full = full.mid(1);
  return diagnosticsKindPattern().match(full).hasMatch() ? full : QStringLiteral("other");
}

void GlimmersteadUiDiagnostics::inventory(const std::optional<QString>& message) {
  if (!message) return;
  const QRegularExpressionMatch m = diagnosticsInventoryPattern().match(*message);
  if (!m.hasMatch()) return;
  nlohmann::ordered_json fields;
  fields["event"] = ("inventory_" + m.captured(1)).toStdString();
  // The captured part begins with a space, which would otherwise give an empty first pair.
  for (const QString& pair : m.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    const qsizetype eq = pair.indexOf(QLatin1Char('='));
    // The pattern has already limited the names and digits, so the conversion cannot fail. A name
    // given twice keeps its place and takes the later value.
    fields[pair.left(eq).toStdString()] = pair.mid(eq + 1).toLongLong();
  }
  record(std::move(fields));
}

void GlimmersteadUiDiagnostics::error(const QString& origin, const QString& kind,
                                      const std::optional<QString>& text,
                                      const std::optional<QString>& stack) {
  nlohmann::ordered_json fields;
  fields["event"] = "ui_error";
  // Any origin other than "framework" is recorded as "async", so no free text gets in this way.
  fields["origin"] = origin == QLatin1String("framework") ? "framework" : "async";
  fields["kind"] =
      (diagnosticsKindPattern().match(kind).hasMatch() ? kind : QStringLiteral("other")).toStdString();
  // The text goes no further than this: only the category it leads to is recorded.
  fields["category"] = errorCategory(text).toStdString();
  nlohmann::ordered_json frames = nlohmann::ordered_json::array();
  for (const QString& f : safeFrames(stack)) frames.push_back(f.toStdString());
  fields["frames"] = std::move(frames);
  record(std::move(fields));
}

// Must be called on one thread at a time, since the recent records are read and changed outside
// the mutex.
void GlimmersteadUiDiagnostics::record(nlohmann::ordered_json fields) {
  {
    std::lock_guard lock(m_mutex);
    // Dropped before it is remembered, so the same record can be written as soon as there is room
    // again.
    if (m_pending >= kMaxPending) return;
  }
  // The key is taken before the time is added; with the time in it no two records would ever look
  // like repeats.
  std::string key = fields.dump();
  const QDateTime now = m_now();
  const qint64 ms = now.toMSecsSinceEpoch();
  // A record written at 0 ms is held at 29999 and passes at 30000. Being held does not renew its
  // time, so an error that never stops still gives a line every 30 s.
  if (auto it = m_recent.find(key); it != m_recent.end() && it->second->second + kRepeatMs > ms) return;
  // Walks the whole list because it is in order of recording, and a clock that was set back can
  // leave an old time behind a newer one.
  for (auto it = m_recentOrder.begin(); it != m_recentOrder.end();) {
    if (ms - it->second >= kRepeatMs) {
      m_recent.erase(it->first);
      it = m_recentOrder.erase(it);
    } else {
      ++it;
    }
  }
  // With 32 still remembered, the oldest makes room and may be written again at once.
  if (int(m_recentOrder.size()) >= kMaxRecent) {
    m_recent.erase(m_recentOrder.front().first);
    m_recentOrder.pop_front();
  }
  if (auto it = m_recent.find(key); it != m_recent.end()) {
    m_recentOrder.erase(it->second);
    m_recent.erase(it);
  }
  m_recentOrder.emplace_back(key, ms);
  // The map points into the list, so the list's iterators must stay valid while other entries are
  // added and erased.
  m_recent[key] = std::prev(m_recentOrder.end());

  nlohmann::ordered_json line;
  // Set first because the ordered object writes its fields in the order they were added.
  line["time"] = diagnosticsTime(now).toStdString();
  for (auto& [k, v] : fields.items()) line[k] = v;
  std::string text = line.dump();
  text += '\n';
  {
    // The limit was tested under an earlier lock, but with one recording thread the count can only
    // have fallen since, so it stays within kMaxPending.
    std::lock_guard lock(m_mutex);
    ++m_pending;
    m_queue.push_back(std::move(text));
  }
  m_wake.notify_one();
}

void GlimmersteadUiDiagnostics::work() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
    // Woken with nothing queued can only mean that the writer is stopping.
    if (m_queue.empty()) return;
    std::string line = std::move(m_queue.front());
    m_queue.pop_front();
    // The file work is done without the mutex, so a slow disk or a held file lock does not stop
    // the UI thread from recording.
    lock.unlock();
    append(line);
    lock.lock();
    // Counted down only after the append, so that flush() cannot return while a line is still on
    // its way to the file.
    --m_pending;
    if (m_pending == 0) m_idle.notify_all();
  }
}

void GlimmersteadUiDiagnostics::append(const std::string& line) {
  // Every failure loses the line and nothing else.
  const QByteArray path = QFile::encodeName(m_file);
  QDir().mkpath(QFileInfo(m_file).absolutePath());
  // Append mode puts each write at the current end, also after another process has added to the
  // file or emptied it. The mode 0600 lets only the user read a newly made log.
  const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Makes the size check, the cut and the write one step as seen by other processes that take the
  // same lock.
  const bool locked = ::flock(fd, LOCK_EX) == 0;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    // A file of 524000 bytes takes a line of 288 and is then exactly full; a line of 289 empties
    // it first.
    if (st.st_size + qint64(line.size()) > kMaxBytes) (void)::ftruncate(fd, 0);
    const char* p = line.data();
    std::size_t left = line.size();
    // A write may take only part of the line, so the rest is sent from where it stopped; an error
    // ends the loop.
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n <= 0) break;
      p += n;
      left -= std::size_t(n);
    }
  }
  if (locked) ::flock(fd, LOCK_UN);
  ::close(fd);
}

// ---- the process's hooks ------------------------------------------------------

namespace {

// Qt keeps one message handler and the scopes one failure hook for the
// process; they reach the writer through this, under its lock.
struct DiagnosticsRoute {
  std::mutex mutex;
  // Weak, so that the hooks do not keep a writer alive after its owner has let it go.
  std::weak_ptr<GlimmersteadUiDiagnostics> writer;
  // The thread that installed the current writer, and the only one whose messages are recorded.
  QThread* thread = nullptr;
  QtMessageHandler previous = nullptr;
  bool installed = false;
};

DiagnosticsRoute& diagnosticsRoute() {
  // Made on first use and then kept for the process, as the hooks stay installed after a writer
  // has gone.
  static DiagnosticsRoute r;
  return r;
}

// The writer, when called on its thread.
std::shared_ptr<GlimmersteadUiDiagnostics> diagnosticsWriterHere() {
  DiagnosticsRoute& r = diagnosticsRoute();
  std::lock_guard lock(r.mutex);
  if (r.thread != QThread::currentThread()) return nullptr;
  // The caller gets a shared owner, so the writer cannot be destroyed in the middle of its call.
  return r.writer.lock();
}

void onDiagnosticsMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // If recording itself makes Qt print a message, the nested call skips the writer and only passes
  // the line on, which prevents endless recursion.
  thread_local bool inside = false;
  QtMessageHandler previous;
  {
    std::lock_guard lock(diagnosticsRoute().mutex);
    // Copied under the lock and called without it, so an earlier handler that logs in turn cannot
    // deadlock here.
    previous = diagnosticsRoute().previous;
  }
  if (!inside) {
    inside = true;
    try {
      if (auto writer = diagnosticsWriterHere()) {
        const QLatin1String category(context.category ? context.category : "default");
        // Our own lines are the program's, not Qt's; the debug prints carry the inventory.
        if (type == QtDebugMsg || type == QtInfoMsg) {
          // Debug and info lines that do not fit the inventory pattern are ignored there.
          writer->inventory(text);
        } else if ((type == QtWarningMsg || type == QtCriticalMsg) &&
                   !category.startsWith(QLatin1String("app."))) {
          writer->error(
              QStringLiteral("framework"),
              type == QtWarningMsg ? QStringLiteral("QtWarningMsg") : QStringLiteral("QtCriticalMsg"), text,
              std::nullopt);
        }
      }
    } catch (...) {
      // The log must never take the line's other handlers down with it.
    }
    inside = false;
  }
  // Runs on every thread and whether or not the line was recorded, so the normal output stays
  // complete.
  if (previous) previous(type, context, text);
}

// Lets no exception out, as it runs while another failure is being handled.
void onDiagnosticsScopeFailure(const std::type_info* type, const char* text) {
  try {
    if (auto writer = diagnosticsWriterHere())
      writer->error(QStringLiteral("async"),
                    type ? GlimmersteadUiDiagnostics::kindOf(*type) : QStringLiteral("other"),
                    text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt, std::nullopt);
  } catch (...) {
  }
}

// Its presence in the container says that installing was tried; the writer in it stays null if
// that failed.
struct DiagnosticsSlot {
  std::shared_ptr<GlimmersteadUiDiagnostics> writer;
};

}  // namespace

// Call it on the thread whose messages are to be recorded. A later call replaces the writer and
// the thread, but the hooks themselves go in once for the process.
void installGlimmersteadUiDiagnosticHandlers(const std::shared_ptr<GlimmersteadUiDiagnostics>& writer) {
  DiagnosticsRoute& r = diagnosticsRoute();
  bool install = false;
  {
    std::lock_guard lock(r.mutex);
    r.writer = writer;
    r.thread = QThread::currentThread();
    install = !r.installed;
    r.installed = true;
  }
  if (!install) return;
  // Called with the lock released, because the new handler takes the same lock for any message
  // that arrives meanwhile.
  const QtMessageHandler previous = qInstallMessageHandler(onDiagnosticsMessage);
  {
    std::lock_guard lock(r.mutex);
    // Keeping our own handler as the previous one would make it call itself without end.
    if (previous != onDiagnosticsMessage) r.previous = previous;
  }
  models::setScopeFailureHook(onDiagnosticsScopeFailure);
}

void installGlimmersteadUiDiagnostics(WindowContext& ctx) {
  // Marked first: a failed attempt is not repeated.
  if (ctx.container().find<DiagnosticsSlot>()) return;
  auto& slot = ctx.container().put(std::make_shared<DiagnosticsSlot>());
  try {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The empty slot stays behind, so this window does not try again.
    if (dir.isEmpty()) return;
    // The real time: a hook may still record while the window's clock goes.
    slot.writer = std::make_shared<GlimmersteadUiDiagnostics>(dir + QStringLiteral("/viewer-ui-errors.log"),
                                                              [] { return QDateTime::currentDateTimeUtc(); });
    installGlimmersteadUiDiagnosticHandlers(slot.writer);
  } catch (...) {
    // A writer made before the failure is let go, so callers see null rather than a half-installed
    // one.
    slot.writer.reset();
  }
}

std::shared_ptr<GlimmersteadUiDiagnostics> glimmersteadUiDiagnostics(WindowContext& ctx) {
  auto* slot = ctx.container().find<DiagnosticsSlot>();
  // Null both when installing was never tried and when it failed, so callers have to test the
  // result.
  return slot ? slot->writer : nullptr;
}

}  // namespace app
