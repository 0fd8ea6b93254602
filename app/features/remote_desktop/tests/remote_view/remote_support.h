// A session to a simulated computer shown as the remote page builds it: the
// key focus scope around the touch region, around the pointer region, around
// the remote image. The computers run versions that know relative mouse mode.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "session/tests/session/session_support.h"

namespace app::common {
class RawKeyFocusScope;
class RawPointerMouseRegion;
}  // namespace app::common
namespace app::desktop::widgets {
class RemoteImageView;
class RawTouchGestureDetectorRegion;
}  // namespace app::desktop::widgets
namespace app::models {
class InputModel;
class SessionPicture;
class RelativeMouseModel;
}  // namespace app::models

namespace remote_test {

using json = nlohmann::ordered_json;

inline const char* const kMac = "200000001";
inline const char* const kLinux = "200000002";
// Older than relative mouse mode.
inline const char* const kOldMac = "200000003";
inline const char* const kAndroid = "200000004";

// Writes the fixture of those computers and chooses it.
void useRemoteFixture(QTemporaryDir& dir);
// Sets the core's answer of a synchronous or asynchronous operation.
void answer(const char* op, const json& value);
// The mouse messages (or other `kind`) a computer received, as JSON texts.
std::vector<std::string> sent(const std::string& peer, const std::string& kind = "mouse");
// The calls of `op` the core received.
std::vector<json> calls(const std::string& op);

class RemoteView {
 public:
  // The view is 800 x 480 and shows the 400 x 300 display at scale 1.6, 80 pixels in.
  RemoteView(session_test::SessionWindow& window, const QString& peerId, bool isCamera = false);
  ~RemoteView();
  // Shows the view, connects and waits for the first frame.
  void start();

  session_test::Session session;
  app::models::SessionPicture* picture = nullptr;
  app::models::InputModel* input = nullptr;
  std::unique_ptr<QWidget> top;
  app::common::RawKeyFocusScope* scope = nullptr;
  app::desktop::widgets::RawTouchGestureDetectorRegion* gestures = nullptr;
  app::common::RawPointerMouseRegion* region = nullptr;
  app::desktop::widgets::RemoteImageView* view = nullptr;

  app::models::RelativeMouseModel& relative();
  std::string peer() const { return session.peerId.toStdString(); }
};

// The view point of the remote point (x, y).
QPoint at(double x, double y);

}  // namespace remote_test
