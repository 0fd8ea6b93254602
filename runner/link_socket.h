// Links given to a later launch reach the app that already runs: the first
// main-window process of an app takes a lock and listens on a socket in the
// user's runtime folder (both only the user's own, mode 0600); a later launch
// whose first argument is a link of the app's scheme hands the link over there
// and ends. Only the user's own processes are heard, and only the user's own
// socket is told a link.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace runner {

// The longest link handed over, in bytes of UTF-8; the app acts on no longer one.
inline constexpr int kMaxLinkBytes = 2048;

// A link of `scheme` ("velmoran" for "velmoran://…") no longer than the limit.
bool acceptableLink(const QString& text, const QString& scheme);
// The link a launch was given: its first argument, when that is acceptable.
std::optional<QString> linkArgument(const QStringList& args, const QString& scheme);
// True when the arguments start the app's main window (not the connection
// manager, the install page or a session window).
bool opensMainWindow(const QStringList& args);

// The user's runtime folder, or the empty text when it is not private to the
// user (owned by someone else, or open to others).
QString linkFolder();
bool privateFolder(const QString& folder);

class LinkSocket : public QObject {
  Q_OBJECT

 public:
  // The app's links in `folder` for this process; none when another process
  // holds them or the folder is not private. Needs no application object.
  static std::unique_ptr<LinkSocket> claim(const QString& folder, const QString& scheme);
  ~LinkSocket() override;

  // Starts listening; needs the application object. False when it cannot.
  bool listen();
  QString path() const { return path_; }

 signals:
  // A link another launch handed over, acceptable for this app.
  void received(const QString& link);

 private:
  LinkSocket(QString path, QString scheme, int lock);
  void take(QLocalSocket* peer);
  void answer(QLocalSocket* peer, const QByteArray& line);

  QString path_;
  QString scheme_;
  int lock_;
  QLocalServer* server_ = nullptr;
};

enum class Handover {
  Taken,          // the running app has the link
  Refused,        // the running app would not take it
  NobodyListens,  // no running app of this user took the call in time
};

// Hands `link` to the app that holds the links in `folder`, waiting at most
// `patience` for it to listen and answer.
Handover handOver(const QString& folder, const QString& scheme, const QString& link,
                  std::chrono::milliseconds patience);

// Where the app's socket and lock lie in `folder`.
QString linkSocketPath(const QString& folder, const QString& scheme);

}  // namespace runner
