// A stand-in for the application's executables inside a bundle (copied there
// as Contents/MacOS/service and Contents/MacOS/<name>):
//   --write-plists   writes the daemon and agent property lists for its bundle
//   --service        the daemon: listens on <root>/tmp/<name>-service/ipc_service
//   --server         the agent: listens on <root>/tmp/<name>-<uid>/ipc and, asked
//                    whether it serves anyone, answers that it does not
//   (none)           the GUI: runs until stopped
// Words in <bundle>/Contents/Resources/fake-behaviour make it misbehave:
// "hang-write-plists" (never ends), "no-socket" (the daemon never listens),
// "no-agent-socket" (the agent never listens).
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Root() {
  const char* v = std::getenv("GLIM_TEST_ROOT");
  return v ? v : "";
}

bool Has(const fs::path& bundle, const std::string& word) {
  std::ifstream in(bundle / "Contents/Resources/fake-behaviour");
  std::ostringstream s;
  s << in.rdbuf();
  std::istringstream words(s.str());
  for (std::string w; words >> w;)
    if (w == word) return true;
  return false;
}

void Plist(const fs::path& path, const std::string& label, const std::string& program, const char* arg) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        << "<key>Label</key><string>" << label << "</string>\n"
        << "<key>ProgramArguments</key><array><string>" << program << "</string><string>" << arg
        << "</string></array>\n</dict>\n</plist>\n";
  }
  fs::permissions(path, fs::perms(0644));
}

char g_socket[sizeof(sockaddr_un{}.sun_path)];

// Stopped: the socket goes with the process, so a later one must make its own.
void OnTerm(int) {
  ::unlink(g_socket);
  ::_exit(0);
}

bool ReadAll(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One IPC frame: a 1- to 4-byte little-endian header whose low two bits give
// its length minus one and the rest the payload's length.
bool ReadFrame(int fd, std::string& payload) {
  unsigned char header[4] = {};
  if (!ReadAll(fd, header, 1)) return false;
  const size_t header_size = (header[0] & 3u) + 1;
  if (header_size > 1 && !ReadAll(fd, header + 1, header_size - 1)) return false;
  uint32_t value = 0;
  for (size_t i = 0; i < header_size; ++i) value |= uint32_t(header[i]) << (8 * i);
  payload.assign(value >> 2, '\0');
  return payload.size() <= 65536 && ReadAll(fd, payload.data(), payload.size());
}

void Serve(int connection) {
  const timeval limit{2, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string question;
  while (ReadFrame(connection, question)) {
    if (question.find("\"HasNoActiveConns\"") == std::string::npos) continue;
    const std::string answer = R"({"t":"HasNoActiveConns","c":true})";
    const unsigned char header = static_cast<unsigned char>(answer.size() << 2);
    if (::send(connection, &header, 1, MSG_NOSIGNAL) != 1 ||
        ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) != ssize_t(answer.size()))
      break;
  }
  ::close(connection);
}

[[noreturn]] void Listen(const fs::path& socket_path) {
  std::strncpy(g_socket, socket_path.c_str(), sizeof g_socket - 1);
  ::signal(SIGTERM, OnTerm);
  fs::create_directories(socket_path.parent_path());
  fs::remove(socket_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
    std::exit(2);
  for (;;) {
    const int connection = ::accept(fd, nullptr, nullptr);
    if (connection >= 0) Serve(connection);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const fs::path bundle = exe.parent_path().parent_path().parent_path();
  const std::string name = bundle.stem().string();
  const std::string arg = argc > 1 ? argv[1] : "";
  if (arg == "--write-plists") {
    if (Has(bundle, "hang-write-plists"))
      for (;;) ::pause();
    Plist(Root() + "/Library/LaunchDaemons/com.tulvane." + name + "_service.plist",
          "com.tulvane." + name + "_service", (bundle / "Contents/MacOS/service").string(), "--service");
    Plist(Root() + "/Library/LaunchAgents/com.tulvane." + name + "_server.plist",
          "com.tulvane." + name + "_server", (bundle / "Contents/MacOS" / name).string(), "--server");
    return 0;
  }
  if (arg == "--service") {
    if (Has(bundle, "no-socket"))
      for (;;) ::pause();
    Listen(Root() + "/tmp/" + name + "-service/ipc_service");
  }
  if (arg == "--server" && !Has(bundle, "no-agent-socket"))
    Listen(Root() + "/tmp/" + name + "-" + std::to_string(::getuid()) + "/ipc");
  for (;;) ::pause();
}
