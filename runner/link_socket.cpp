/*
 * Lets one process per folder and scheme hold a file lock, and carries links to that process over
 * a Unix socket. claim() takes the lock and listen() then binds the socket; a launch that wants to
 * pass a link on calls handOver(), which uses blocking system calls and so needs no event loop.
 * One connection carries one link in UTF-8 ended by a line break, answered by "ok" or "refused" on
 * a line. On the listening side take() collects the line and answer() judges it, emitting
 * received() for an acceptable one.
 */
#include "link_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QDebug>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "runner_log.h"

namespace runner {

namespace {

// A handing-over launch that says nothing is not waited for longer.
constexpr int kPeerPatienceMs = 5000;

QByteArray local(const QString& path) {
  return QFile::encodeName(path);
}

// Strictly less leaves room for the closing null byte: with the 108 bytes Linux gives sun_path, a
// name may have 107. connectTo() copies without a bound of its own and relies on this check.
bool fitsSocketAddress(const QString& path) {
  return size_t(local(path).size()) < sizeof(sockaddr_un{}.sun_path);
}

// The user id comes from the kernel, not from anything the peer sends. Callers treat an empty
// answer like a foreign user.
std::optional<uid_t> peerUser(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::nullopt;
  return cred.uid;
}

// lstat() does not follow a symbolic link, so one lying at the path does not count as a socket.
bool ownSocket(const QString& path) {
  struct stat st {};
  return lstat(local(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid();
}

// Returns a blocking descriptor that the caller must close, or -1. The path must have passed
// fitsSocketAddress().
int connectTo(const QString& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = local(path);
  std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void setTimeouts(int fd, std::chrono::milliseconds limit) {
  // A zero timeout would mean waiting forever, and the remaining time can be zero or negative once
  // the deadline is reached. A remainder of 2600 ms becomes 2 s and 600000 µs.
  limit = std::max(limit, std::chrono::milliseconds(100));
  timeval tv{};
  tv.tv_sec = limit.count() / 1000;
  tv.tv_usec = (limit.count() % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool sendAll(int fd, const QByteArray& bytes) {
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a peer that has closed into an error return; otherwise SIGPIPE could end
    // the process. send() may accept only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

// Ends at a line break, 64 bytes, a closed connection, an error or a timeout, and returns what
// came until then. handOver() compares the whole text, so a cut reply such as "o" counts as no
// answer.
QByteArray readLine(int fd) {
  QByteArray line;
  char c = 0;
  while (line.size() < 64) {
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line.append(c);
  }
  return line;
}

}  // namespace

bool acceptableLink(const QString& text, const QString& scheme) {
  if (scheme.isEmpty() || !text.startsWith(scheme + QStringLiteral("://"), Qt::CaseInsensitive)) return false;
  // Measured in UTF-8 bytes, not characters: 1500 letters "é" make 3000 bytes and are refused.
  if (text.toUtf8().size() > kMaxLinkBytes) return false;
  // A link holds no raw control characters; a line break would also end it early.
  return std::none_of(text.begin(), text.end(),
                      [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

std::optional<QString> linkArgument(const QStringList& args, const QString& scheme) {
  if (args.isEmpty() || !acceptableLink(args.first(), scheme)) return std::nullopt;
  return args.first();
}

bool opensMainWindow(const QStringList& args) {
  // value(0) gives an empty text when there are no arguments, so a bare launch counts as a main
  // window.
  const QString first = args.value(0);
  return first != QLatin1String("--cm") && first != QLatin1String("multi_window") &&
         !args.contains(QLatin1String("--install"));
}

QString linkFolder() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return !folder.isEmpty() && privateFolder(folder) ? folder : QString();
}

bool privateFolder(const QString& folder) {
  // A symbolic link to a folder fails S_ISDIR here. Mode 0700 leaves nothing under the mask 077
  // and passes; 0750 leaves 050 and fails.
  struct stat st {};
  return lstat(local(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

QString linkSocketPath(const QString& folder, const QString& scheme) {
  return folder + QLatin1Char('/') + scheme.toLower() + QStringLiteral("-links");
}

std::unique_ptr<LinkSocket> LinkSocket::claim(const QString& folder, const QString& scheme) {
  if (folder.isEmpty() || scheme.isEmpty() || !privateFolder(folder)) return nullptr;
  const QString path = linkSocketPath(folder, scheme);
  if (!fitsSocketAddress(path)) return nullptr;
  // The lock has a file of its own because listen() removes and recreates the socket. The file
  // stays after release: only the lock on it marks a holder. O_CLOEXEC keeps programs started from
  // here from inheriting the descriptor and with it the lock.
  const int lock = ::open(local(path + QStringLiteral(".lock")).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) return nullptr;
  struct stat st {};
  // The kernel lets the lock go with the process, however it ends.
  if (fstat(lock, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    return nullptr;
  }
  return std::unique_ptr<LinkSocket>(new LinkSocket(path, scheme, lock));
}

LinkSocket::LinkSocket(QString path, QString scheme, int lock)
    : path_(std::move(path)), scheme_(std::move(scheme)), lock_(lock) {}

LinkSocket::~LinkSocket() {
  // The socket goes before the lock, so a new holder never finds this one's.
  delete server_;
  ::close(lock_);
}

bool LinkSocket::listen() {
  // A repeated call reports how the first one ended and does not try again.
  if (server_) return server_->isListening();
  server_ = new QLocalServer;
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Whoever holds the lock owns the name: a socket left there is a dead holder's.
  QLocalServer::removeServer(path_);
  if (!server_->listen(path_) || ::chmod(local(path_).constData(), 0600) != 0) {
    qCWarning(lcRunner).noquote() << "[Velmoran] links of later launches cannot be taken:"
                                  << server_->errorString();
    server_->close();
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) take(peer);
  });
  return true;
}

void LinkSocket::take(QLocalSocket* peer) {
  connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
  const std::optional<uid_t> user = peerUser(int(peer->socketDescriptor()));
  if (!user || *user != geteuid()) {
    qCWarning(lcRunner).noquote() << "[Velmoran] refused a link from a process of another user";
    peer->abort();
    peer->deleteLater();
    return;
  }
  // The peer is the timer's context, so deleting the peer also drops the timer and abort() never
  // runs on a dead socket.
  QTimer::singleShot(kPeerPatienceMs, peer, [peer] { peer->abort(); });
  auto buffer = std::make_shared<QByteArray>();
  connect(peer, &QLocalSocket::readyRead, this, [this, peer, buffer] {
    *buffer += peer->readAll();
    const qsizetype end = buffer->indexOf('\n');
    // A link may arrive in pieces, so wait for its line break. More than 2048 bytes without one
    // stops the waiting, and the empty line passed on is refused.
    if (end < 0 && buffer->size() <= kMaxLinkBytes) return;
    // One answer per connection: whatever follows the first line is ignored.
    disconnect(peer, &QLocalSocket::readyRead, this, nullptr);
    answer(peer, end < 0 ? QByteArray() : buffer->left(end));
  });
}

void LinkSocket::answer(QLocalSocket* peer, const QByteArray& line) {
  // Stateless makes a multi-byte character cut off at the end an error. Decoding happens on
  // assignment to the QString, so hasError() is meaningful only after that.
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  const QString link = utf8(line);
  const bool taken = !line.isEmpty() && !utf8.hasError() && acceptableLink(link, scheme_);
  // The reply goes out before received() is emitted, so the waiting launch is not held up by what
  // the receivers do.
  peer->write(taken ? "ok\n" : "refused\n");
  peer->flush();
  peer->disconnectFromServer();
  if (!taken) {
    // Nothing of the link itself: it may carry a password.
    qCWarning(lcRunner).noquote() << "[Velmoran] refused a link handed over by a later launch:" << line.size()
                                  << "bytes, not a link of" << scheme_;
    return;
  }
  emit received(link);
}

Handover handOver(const QString& folder, const QString& scheme, const QString& link,
                  std::chrono::milliseconds patience) {
  using Clock = std::chrono::steady_clock;
  if (!acceptableLink(link, scheme)) return Handover::Refused;
  if (folder.isEmpty() || !privateFolder(folder)) return Handover::NobodyListens;
  const QString path = linkSocketPath(folder, scheme);
  if (!fitsSocketAddress(path)) return Handover::NobodyListens;
  const Clock::time_point deadline = Clock::now() + patience;
  int fd = -1;
  // The holder of the lock may still be starting up.
  while ((fd = ownSocket(path) ? connectTo(path) : -1) < 0) {
    // Checked after a failed attempt, so even zero patience gives one try.
    if (Clock::now() >= deadline) return Handover::NobodyListens;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // This result stands when the peer belongs to another user, sending fails or no known reply
  // comes.
  Handover result = Handover::NobodyListens;
  const std::optional<uid_t> user = peerUser(fd);
  if (user && *user == geteuid()) {
    setTimeouts(fd, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (sendAll(fd, link.toUtf8() + '\n')) {
      const QByteArray reply = readLine(fd);
      if (reply == "ok") result = Handover::Taken;
      if (reply == "refused") result = Handover::Refused;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace runner
