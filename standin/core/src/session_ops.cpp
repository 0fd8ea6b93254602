// Sessions as a whole: registering, listening, logging in, reconnecting, closing, and the
// commands and queries that act on a running session.
#include "connections.h"
#include "core.h"
#include "frames.h"

namespace standin_core {
namespace {

// The flags are tested in a fixed order, so if several are set the first one wins: file transfer
// together with terminal gives a file transfer. With none set, the session is a desktop.
Kind kindOf(bool fileTransfer, bool viewCamera, bool portForward, bool terminal) {
  if (fileTransfer) return Kind::fileTransfer;
  if (viewCamera) return Kind::viewCamera;
  if (portForward) return Kind::portForward;
  if (terminal) return Kind::terminal;
  return Kind::desktop;
}

// Doesn't check that the session exists, so it belongs only in handlers wrapped in onLink, as its
// callers here are.
uint64_t linkId(Call& c) {
  return simSession(c.state(), c[arg::shared::sessionId])->link;
}

// A remote action that the simulated computer only takes note of.
Handler noted(const char* action) {
  // The handler keeps the bare pointer, not a copy of the text, so the argument must live as long
  // as the handler does. String literals, as passed below, do.
  return onLink([action](Call& c, Link&) -> Answer {
    logInput(c.state(), c[arg::shared::sessionId], {{"kind", "action"}, {"action", action}});
    return Value{};
  });
}

void serveLifecycle(Registry& r) {
  r.serve(OpId::session_add_sync, [](Call& c) -> Answer {
    namespace a = arg::session_add_sync;
    addSession(c.state(), c[a::sessionId], c[a::id],
               kindOf(c[a::isFileTransfer], c[a::isViewCamera], c[a::isPortForward], c[a::isTerminal]),
               c[a::isRdp], c[a::password], c[a::connToken]);
    return Value{std::string()};
  });
  r.serve(OpId::session_add_existed_sync, [](Call& c) -> Answer {
    namespace a = arg::session_add_existed_sync;
    return Value{
        addExistingSession(c.state(), c[a::sessionId], c[a::id], c[a::displays], c[a::isViewCamera])};
  });
  // One handler serves both start operations. It isn't wrapped in onLink and so makes its own
  // checks: the session must have an entry in the map and also be found by simSession, otherwise
  // the caller gets the noSession error.
  auto start = [](Call& c) -> Answer {
    const std::string sessionId = c[arg::shared::sessionId];
    auto it = c.state().sessions.find(sessionId);
    if (it == c.state().sessions.end() || simSession(c.state(), sessionId) == nullptr)
      return noSession(sessionId);
    if (c.op() == OpId::session_start_with_displays) {
      // Only the variant with displays carries this argument, hence the test on the operation. The
      // list is replaced, not extended, and is in place before sessionListened runs.
      const auto& displays = c[arg::session_start_with_displays::displays];
      simSession(c.state(), sessionId)->shown.assign(displays.begin(), displays.end());
    }
    // Each start adds its port to the list, so a session started twice has two streams, and
    // closing it ends both.
    it->second.streams.push_back(c.port());
    sessionListened(c.state(), afterReply(c), sessionId, c.port());
    return Value{};
  };
  r.serve(OpId::session_start, start);
  r.serve(OpId::session_start_with_displays, start);
  r.serve(OpId::session_close, [](Call& c) -> Answer {
    const std::string sessionId = c[arg::session_close::sessionId];
    closeSession(c.state(), sessionId);
    // Looked up only after closeSession has run, so the iterator reflects the map as that call
    // left it. If there is no entry, closing still succeeds with an empty value.
    auto it = c.state().sessions.find(sessionId);
    if (it == c.state().sessions.end()) return Value{};
    // The end marker must be queued for every port before the entry is erased, because the list of
    // ports lives in that entry.
    for (int64_t port : it->second.streams) c.postAfter(port, streamEnd());
    c.state().sessions.erase(it);
    return Value{};
  });
  r.serve(OpId::set_cur_session_id, onLink([](Call& c, Link&) -> Answer {
            logInput(c.state(), c[arg::set_cur_session_id::sessionId], {{"kind", "current_session"}});
            return Value{};
          }));
  r.serve(OpId::session_enter_or_leave, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_enter_or_leave;
            logInput(c.state(), c[a::sessionId], {{"kind", "enter_or_leave"}, {"enter", c[a::enter]}});
            return Value{};
          }));
  // This and the next query are exact opposites. With one session on the link, this answers false
  // and the next true, as closing that session leaves the link with none. With two, the answers
  // swap.
  r.serve(OpId::session_is_multi_ui_session,
          onLink([](Call&, Link& link) -> Answer { return Value{link.sessions.size() > 1}; }));
  r.serve(OpId::will_session_close_close_session,
          onLink([](Call&, Link& link) -> Answer { return Value{link.sessions.size() <= 1}; }));
  r.serve(OpId::session_get_conn_session_id,
          onLink([](Call&, Link& link) -> Answer { return Value{link.connSessionId}; }));
  r.serve(OpId::session_get_conn_token, onLink([](Call&, Link& link) -> Answer {
            // A link without a token answers with an empty value, which differs from a token that
            // is an empty string.
            return link.connToken ? Value{*link.connToken} : Value{};
          }));
}

void serveLogin(Registry& r) {
  r.serve(OpId::session_login, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_login;
            // The login acts on the link rather than on the one session that asked, so sessions
            // sharing the link share its outcome.
            login(c.state(), afterReply(c), linkId(c), c[a::password], c[a::remember]);
            return Value{};
          }));
  // Remembered means that the peer's stored record holds a non-empty hash. A peer without a record
  // counts as not remembered.
  r.serve(OpId::session_get_remember, onLink([](Call& c, Link& link) -> Answer {
            const PeerRecord* peer = c.state().own.peer(link.peerId);
            return Value{peer != nullptr && !peer->hash.empty()};
          }));
  r.serve(OpId::session_send2fa, onLink([](Call& c, Link&) -> Answer {
            secondFactor(c.state(), afterReply(c), linkId(c), c[arg::session_send2fa::code]);
            return Value{};
          }));
  r.serve(OpId::session_send_selected_session_id, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_send_selected_session_id;
            logInput(c.state(), c[a::sessionId], {{"kind", "selected_session"}, {"sid", c[a::sid]}});
            return Value{};
          }));
  r.serve(OpId::session_reconnect, onLink([](Call& c, Link& link) -> Answer {
            // Reset before connect runs, so the new attempt doesn't begin with the phase of the
            // last one. A link still marked connected would have added port forwards opened at
            // once.
            link.phase = Link::Phase::idle;
            connect(c.state(), afterReply(c), linkId(c));
            return Value{};
          }));
  // Accepted so that the window gets a reply, but it changes no state and logs nothing.
  r.serve(OpId::session_on_waiting_for_image_dialog_show,
          onLink([](Call&, Link&) -> Answer { return Value{}; }));
  r.serve(OpId::session_elevate_direct, noted("elevate"));
  // Logs the same action name as the direct form above, so the presence of a username is what
  // tells the two apart in the log.
  r.serve(OpId::session_elevate_with_logon, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_elevate_with_logon;
            // The password is typed on the computer, never kept in a log.
            logInput(c.state(), c[a::sessionId],
                     {{"kind", "action"}, {"action", "elevate"}, {"username", c[a::username]}});
            return Value{};
          }));
}

void serveAudit(Registry& r) {
  r.serve(OpId::session_get_audit_server_sync, onLink([](Call& c, Link&) -> Answer {
            // Without a configured server the answer is an empty string, not a bare path.
            // Otherwise the type is appended as given, so "conn" yields the server followed by
            // "/api/audit/conn".
            const std::string& server = world(c.state()).fixture->auditServer;
            return Value{server.empty()
                             ? std::string()
                             : server + "/api/audit/" + c[arg::session_get_audit_server_sync::typ]};
          }));
  r.serve(OpId::session_get_audit_guid,
          onLink([](Call&, Link& link) -> Answer { return Value{link.auditGuid}; }));
  // The identifier is held on the link, so every session of that link reads the value set last by
  // any of them.
  r.serve(OpId::session_set_audit_guid, onLink([](Call& c, Link& link) -> Answer {
            link.auditGuid = c[arg::session_set_audit_guid::guid];
            return Value{};
          }));
  r.serve(OpId::session_get_last_audit_note,
          onLink([](Call&, Link& link) -> Answer { return Value{link.lastNote}; }));
  // Each note replaces the one before it, and session_get_last_audit_note returns just the latest.
  r.serve(OpId::session_send_note, onLink([](Call& c, Link& link) -> Answer {
            link.lastNote = c[arg::session_send_note::note];
            return Value{};
          }));
}

void serveActions(Registry& r) {
  r.serve(OpId::session_refresh, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_refresh;
            // The frame is refreshed for the session that asked, with the display index narrowed
            // to int for the call.
            refreshFrame(c.state(), afterReply(c), c[a::sessionId], static_cast<int>(c[a::display]));
            return Value{};
          }));
  r.serve(OpId::session_lock_screen, noted("lock_screen"));
  r.serve(OpId::session_ctrl_alt_del, noted("ctrl_alt_del"));
  r.serve(OpId::session_restart_remote_device, noted("restart"));
  r.serve(OpId::session_switch_sides, noted("switch_sides"));
  r.serve(OpId::session_get_platform, onLink([](Call& c, Link& link) -> Answer {
            // The local side is always reported as "Linux". For the remote side the platform comes
            // from the simulated computer, and a peer without one gives an empty string.
            if (!c[arg::session_get_platform::isRemote]) return Value{"Linux"};
            const ComputerSpec* computerSpec = computer(c.state(), link.peerId);
            return Value{computerSpec != nullptr ? computerSpec->platform : std::string()};
          }));
}

void serveChatAndMedia(Registry& r) {
  r.serve(OpId::session_send_chat, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_send_chat;
            logInput(c.state(), c[a::sessionId], {{"kind", "chat"}, {"text", c[a::text]}});
            return Value{};
          }));
  r.serve(OpId::session_request_voice_call, onLink([](Call& c, Link& link) -> Answer {
            // The waiting event goes out in every case and comes before the started one. A
            // computer that is missing or doesn't accept calls gets no further event, and the
            // link's call flag stays as it was.
            toLink(c.state(), afterReply(c), link, eventItem(namedEvent("on_voice_call_waiting")));
            const ComputerSpec* machine = computer(c.state(), link.peerId);
            if (machine != nullptr && machine->acceptVoiceCall) {
              link.voiceCall = true;
              toLink(c.state(), afterReply(c), link, eventItem(namedEvent("on_voice_call_started")));
            }
            return Value{};
          }));
  // Closing doesn't ask whether a call was running: the flag is cleared and the closed event sent
  // either way.
  r.serve(OpId::session_close_voice_call, onLink([](Call& c, Link& link) -> Answer {
            link.voiceCall = false;
            toLink(c.state(), afterReply(c), link, eventItem(namedEvent("on_voice_call_closed")));
            return Value{};
          }));
  r.serve(
      OpId::session_printer_response, onLink([](Call& c, Link&) -> Answer {
        namespace a = arg::session_printer_response;
        logInput(
            c.state(), c[a::sessionId],
            {{"kind", "printer"}, {"id", c[a::id]}, {"path", c[a::path]}, {"printer", c[a::printerName]}});
        return Value{};
      }));
  r.serve(OpId::session_take_screenshot, onLink([](Call& c, Link& link) -> Answer {
            namespace a = arg::session_take_screenshot;
            const auto display = static_cast<int>(c[a::display]);
            Json e = namedEvent("screenshot");
            // With two displays, index 1 is accepted and index 2 gets the "No such display"
            // message, while an empty message means success. A refused request leaves an earlier
            // pending screenshot in place.
            if (display < static_cast<int>(link.displays.size())) {
              // Only the display's index is remembered here. The image is dealt with when
              // session_handle_screenshot asks for it to be saved.
              link.screenshot = display;
              e["msg"] = "";
            } else {
              e["msg"] = "No such display";
            }
            toSession(c.state(), afterReply(c), c[a::sessionId], eventItem(e));
            return Value{};
          }));
  r.serve(OpId::session_handle_screenshot, onLink([](Call& c, Link& link) -> Answer {
            const std::string& action = c[arg::session_handle_screenshot::action];
            // A screenshot can be handled once. Every path below clears the pending index, even
            // when saving reports an error, so a second call ends here until a new one is taken.
            if (!link.screenshot) return Value{"No screenshot"};
            if (action.starts_with("0:")) {
              // The path is what follows the two-character prefix: "0:/tmp/a.png" saves to
              // "/tmp/a.png". The text that saveScreenshot returns becomes the reply.
              std::string error = saveScreenshot(link, *link.screenshot, action.substr(2));
              link.screenshot.reset();
              return Value{std::move(error)};
            }
            // Copying to the clipboard is only logged. An action that is neither this nor a save
            // just drops the screenshot and gets the same empty reply.
            if (action == "1")
              logInput(c.state(), c[arg::shared::sessionId],
                       {{"kind", "action"}, {"action", "screenshot_to_clipboard"}});
            link.screenshot.reset();
            return Value{std::string()};
          }));
  r.serve(OpId::session_record_screen, onLink([](Call& c, Link& link) -> Answer {
            namespace a = arg::session_record_screen;
            // The flag belongs to the link, so session_get_is_recording gives the same answer to
            // each of its sessions, but the status event goes only to the session that made the
            // request.
            link.recording = c[a::start];
            Json e = namedEvent("record_status");
            // The event carries the state as the text "true" or "false", not as a JSON boolean.
            e["start"] = link.recording ? "true" : "false";
            toSession(c.state(), afterReply(c), c[a::sessionId], eventItem(e));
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
