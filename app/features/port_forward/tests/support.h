// A port-forward window's context against the stand-in core, whose computers
// answer on loopback echo services, and a client that talks through a tunnel.
#pragma once

#include <gtest/gtest.h>

#include <standin_core/test_control.h>
#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/window_context.h"
#include "support/qt_app.h"
#include "testing/bridge_support.h"
#include "testing/event_loop.h"

namespace pf_test {

constexpr const char* kPeer = "600700801";
constexpr const char* kOtherPeer = "600700802";

struct Window {
  explicit Window(int windowId = 1) : ctx(windowId) {
    runner_test::ensureApp();
    initialised = runner_test::finished(ctx.platformFFI().init("port forward"));
  }
  app::WindowContext ctx;
  bool initialised = false;
};

// Two computers whose port 22 is an echo service.
inline bool useComputers(const QTemporaryDir& dir) {
  QDir(dir.path()).mkpath("files");
  const nlohmann::json computers =
      nlohmann::json::array({{{"id", kPeer}, {"files", "files"}, {"echo_ports", {22}}},
                             {{"id", kOtherPeer}, {"files", "files"}, {"echo_ports", {22}}}});
  return app::testing::useCoreFixture(dir.path().toStdString(), {{"computers", computers}});
}

// A loopback port nothing listens on.
inline int freePort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

// What comes back of `text` sent to 127.0.0.1:port.
inline QByteArray roundTrip(int port, const QByteArray& text) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, quint16(port));
  if (!socket.waitForConnected(5000)) return "<refused>";
  socket.write(text);
  QByteArray got;
  while (got.size() < text.size() && socket.waitForReadyRead(5000)) got += socket.readAll();
  return got;
}

// Whether nothing listens on the port within the deadline.
inline bool refused(int port) {
  return runner_test::spinUntil([&] {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return !socket.waitForConnected(1000);
  });
}

inline std::vector<nlohmann::json> calls(const std::string& op) {
  std::vector<nlohmann::json> out;
  for (const auto& call : app::testing::coreCallLog())
    if (call["op"] == op) out.push_back(call["args"]);
  return out;
}

inline nlohmann::json inputLog(const char* peer) {
  char* text = standin_input_log(peer);
  auto log = nlohmann::json::parse(text);
  standin_free_text(text);
  return log;
}

}  // namespace pf_test
