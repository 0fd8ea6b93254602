// Sessions as a whole: registering, listening, logging in, reconnecting, closing, and the
// commands and queries that act on a running session.
#include "connections.h"
#include "core.h"
#include "frames.h"

namespace standin_core {
namespace {

Kind kindOf(bool fileTransfer, bool viewCamera, bool portForward, bool terminal) {
  if (fileTransfer) return Kind::fileTransfer;
  if (viewCamera) return Kind::viewCamera;
  if (portForward) return Kind::portForward;
  if (terminal) return Kind::terminal;
  return Kind::desktop;
}

uint64_t linkId(Call& c) {
  return simSession(c.state(), c.sessionId(0))->link;
}

// A remote action that the simulated computer only takes note of.
Handler noted(const char* action) {
  return onLink([action](Call& c, Link&) -> Answer {
    logInput(c.state(), c.sessionId(0), {{"kind", "action"}, {"action", action}});
    return Value{};
  });
}

void serveLifecycle(Registry& r) {
  r.serve(OpId::session_add_sync, [](Call& c) -> Answer {
    std::optional<std::string> token;
    if (!c.isNull(11)) token = c.text(11);
    addSession(c.state(), c.sessionId(0), c.text(1), kindOf(c.flag(2), c.flag(3), c.flag(4), c.flag(6)),
               c.flag(5), c.text(9), std::move(token));
    return Value{std::string()};
  });
  r.serve(OpId::session_add_existed_sync, [](Call& c) -> Answer {
    return Value{addExistingSession(c.state(), c.sessionId(1), c.text(0), c.ints(2), c.flag(3))};
  });
  auto start = [](Call& c) -> Answer {
    const std::string sessionId = c.sessionId(0);
    auto it = c.state().sessions.find(sessionId);
    if (it == c.state().sessions.end() || simSession(c.state(), sessionId) == nullptr)
      return noSession(sessionId);
    if (c.op() == OpId::session_start_with_displays) {
      const auto& displays = c.ints(2);
      simSession(c.state(), sessionId)->shown.assign(displays.begin(), displays.end());
    }
    it->second.streams.push_back(c.port());
    sessionListened(c.state(), afterReply(c), sessionId, c.port());
    return Value{};
  };
  r.serve(OpId::session_start, start);
  r.serve(OpId::session_start_with_displays, start);
  r.serve(OpId::session_close, [](Call& c) -> Answer {
    const std::string sessionId = c.sessionId(0);
    closeSession(c.state(), sessionId);
    auto it = c.state().sessions.find(sessionId);
    if (it == c.state().sessions.end()) return Value{};
    for (int64_t port : it->second.streams) c.postAfter(port, streamEnd());
    c.state().sessions.erase(it);
    return Value{};
  });
  r.serve(OpId::set_cur_session_id, onLink([](Call& c, Link&) -> Answer {
            logInput(c.state(), c.sessionId(0), {{"kind", "current_session"}});
            return Value{};
          }));
  r.serve(OpId::session_enter_or_leave, onLink([](Call& c, Link&) -> Answer {
            logInput(c.state(), c.sessionId(0), {{"kind", "enter_or_leave"}, {"enter", c.flag(1)}});
            return Value{};
          }));
  r.serve(OpId::session_is_multi_ui_session,
          onLink([](Call&, Link& link) -> Answer { return Value{link.sessions.size() > 1}; }));
  r.serve(OpId::will_session_close_close_session,
          onLink([](Call&, Link& link) -> Answer { return Value{link.sessions.size() <= 1}; }));
  r.serve(OpId::session_get_conn_session_id,
          onLink([](Call&, Link& link) -> Answer { return Value{link.connSessionId}; }));
  r.serve(OpId::session_get_conn_token, onLink([](Call&, Link& link) -> Answer {
            return link.connToken ? Value{*link.connToken} : Value{};
          }));
}

void serveLogin(Registry& r) {
  r.serve(OpId::session_login, onLink([](Call& c, Link&) -> Answer {
            login(c.state(), afterReply(c), linkId(c), c.text(3), c.flag(4));
            return Value{};
          }));
  r.serve(OpId::session_get_remember, onLink([](Call& c, Link& link) -> Answer {
            const PeerRecord* peer = c.state().own.peer(link.peerId);
            return Value{peer != nullptr && !peer->hash.empty()};
          }));
  r.serve(OpId::session_send2fa, onLink([](Call& c, Link&) -> Answer {
            secondFactor(c.state(), afterReply(c), linkId(c), c.text(1));
            return Value{};
          }));
  r.serve(OpId::session_send_selected_session_id, onLink([](Call& c, Link&) -> Answer {
            logInput(c.state(), c.sessionId(0), {{"kind", "selected_session"}, {"sid", c.text(1)}});
            return Value{};
          }));
  r.serve(OpId::session_reconnect, onLink([](Call& c, Link& link) -> Answer {
            link.phase = Link::Phase::idle;
            connect(c.state(), afterReply(c), linkId(c));
            return Value{};
          }));
  r.serve(OpId::session_on_waiting_for_image_dialog_show,
          onLink([](Call&, Link&) -> Answer { return Value{}; }));
  r.serve(OpId::session_elevate_direct, noted("elevate"));
  r.serve(OpId::session_elevate_with_logon, onLink([](Call& c, Link&) -> Answer {
            // The password is typed on the computer, never kept in a log.
            logInput(c.state(), c.sessionId(0),
                     {{"kind", "action"}, {"action", "elevate"}, {"username", c.text(1)}});
            return Value{};
          }));
}

void serveAudit(Registry& r) {
  r.serve(OpId::session_get_audit_server_sync, onLink([](Call& c, Link&) -> Answer {
            const std::string& server = world(c.state()).fixture->auditServer;
            return Value{server.empty() ? std::string() : server + "/api/audit/" + c.text(1)};
          }));
  r.serve(OpId::session_get_audit_guid,
          onLink([](Call&, Link& link) -> Answer { return Value{link.auditGuid}; }));
  r.serve(OpId::session_set_audit_guid, onLink([](Call& c, Link& link) -> Answer {
            link.auditGuid = c.text(1);
            return Value{};
          }));
  r.serve(OpId::session_get_last_audit_note,
          onLink([](Call&, Link& link) -> Answer { return Value{link.lastNote}; }));
  r.serve(OpId::session_send_note, onLink([](Call& c, Link& link) -> Answer {
            link.lastNote = c.text(1);
            return Value{};
          }));
}

void serveActions(Registry& r) {
  r.serve(OpId::session_refresh, onLink([](Call& c, Link&) -> Answer {
            refreshFrame(c.state(), afterReply(c), c.sessionId(0), static_cast<int>(c.uint(1)));
            return Value{};
          }));
  r.serve(OpId::session_lock_screen, noted("lock_screen"));
  r.serve(OpId::session_ctrl_alt_del, noted("ctrl_alt_del"));
  r.serve(OpId::session_restart_remote_device, noted("restart"));
  r.serve(OpId::session_switch_sides, noted("switch_sides"));
  r.serve(OpId::session_get_platform, onLink([](Call& c, Link& link) -> Answer {
            if (!c.flag(1)) return Value{"Linux"};
            const ComputerSpec* computerSpec = computer(c.state(), link.peerId);
            return Value{computerSpec != nullptr ? computerSpec->platform : std::string()};
          }));
}

void serveChatAndMedia(Registry& r) {
  r.serve(OpId::session_send_chat, onLink([](Call& c, Link&) -> Answer {
            logInput(c.state(), c.sessionId(0), {{"kind", "chat"}, {"text", c.text(1)}});
            return Value{};
          }));
  r.serve(OpId::session_request_voice_call, onLink([](Call& c, Link& link) -> Answer {
            toLink(c.state(), afterReply(c), link, eventItem(namedEvent("on_voice_call_waiting")));
            const ComputerSpec* machine = computer(c.state(), link.peerId);
            if (machine != nullptr && machine->acceptVoiceCall) {
              link.voiceCall = true;
              toLink(c.state(), afterReply(c), link, eventItem(namedEvent("on_voice_call_started")));
            }
            return Value{};
          }));
  r.serve(OpId::session_close_voice_call, onLink([](Call& c, Link& link) -> Answer {
            link.voiceCall = false;
            toLink(c.state(), afterReply(c), link, eventItem(namedEvent("on_voice_call_closed")));
            return Value{};
          }));
  r.serve(OpId::session_printer_response, onLink([](Call& c, Link&) -> Answer {
            logInput(c.state(), c.sessionId(0),
                     {{"kind", "printer"}, {"id", c.sint(1)}, {"path", c.text(2)}, {"printer", c.text(3)}});
            return Value{};
          }));
  r.serve(OpId::session_take_screenshot, onLink([](Call& c, Link& link) -> Answer {
            const auto display = static_cast<int>(c.uint(1));
            Json e = namedEvent("screenshot");
            if (display < static_cast<int>(link.displays.size())) {
              link.screenshot = display;
              e["msg"] = "";
            } else {
              e["msg"] = "No such display";
            }
            toSession(c.state(), afterReply(c), c.sessionId(0), eventItem(e));
            return Value{};
          }));
  r.serve(
      OpId::session_handle_screenshot, onLink([](Call& c, Link& link) -> Answer {
        const std::string& action = c.text(1);
        if (!link.screenshot) return Value{"No screenshot"};
        if (action.starts_with("0:")) {
          std::string error = saveScreenshot(link, *link.screenshot, action.substr(2));
          link.screenshot.reset();
          return Value{std::move(error)};
        }
        if (action == "1")
          logInput(c.state(), c.sessionId(0), {{"kind", "action"}, {"action", "screenshot_to_clipboard"}});
        link.screenshot.reset();
        return Value{std::string()};
      }));
  r.serve(OpId::session_record_screen, onLink([](Call& c, Link& link) -> Answer {
            link.recording = c.flag(1);
            Json e = namedEvent("record_status");
            e["start"] = link.recording ? "true" : "false";
            toSession(c.state(), afterReply(c), c.sessionId(0), eventItem(e));
            return Value{};
          }));
  r.serve(OpId::session_get_is_recording,
          onLink([](Call&, Link& link) -> Answer { return Value{link.recording}; }));
}

}  // namespace

void serveSessions(Registry& r) {
  serveLifecycle(r);
  serveLogin(r);
  serveAudit(r);
  serveActions(r);
  serveChatAndMedia(r);
}

}  // namespace standin_core
