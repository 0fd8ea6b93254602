// A stand-in for the app's side of the service channel, for the end-to-end
// tests: ipc_client_tool SOCKET PAYLOAD... sends each payload as one frame and
// prints each answer's payload on a line of its own ("<closed>" when the
// service closed the connection instead). ipc_client_tool --hold does nothing
// until it is ended: the app running idle.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool read_exact(int fd, char* out, size_t n) {
  while (n > 0) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t got = ::recv(fd, out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "--hold") == 0) {
    for (;;) ::pause();
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string payload = argv[i];
    // A four-byte header: the length shifted left by two, low bits 3.
    const uint32_t header = static_cast<uint32_t>(payload.size() << 2) | 3u;
    std::string frame(reinterpret_cast<const char*>(&header), 4);
    frame += payload;
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
      std::puts("<closed>");
      return 0;
    }
    unsigned char first;
    if (!read_exact(fd, reinterpret_cast<char*>(&first), 1)) {
      std::puts("<closed>");
      return 0;
    }
    unsigned char rest[3] = {};
    const size_t header_size = (first & 3u) + 1;
    if (header_size > 1 && !read_exact(fd, reinterpret_cast<char*>(rest), header_size - 1)) return 1;
    uint32_t value = first;
    for (size_t k = 1; k < header_size; ++k) value |= static_cast<uint32_t>(rest[k - 1]) << (8 * k);
    std::string answer(value >> 2, '\0');
    if (!read_exact(fd, answer.data(), answer.size())) return 1;
    std::printf("%s\n", answer.c_str());
  }
  return 0;
}
