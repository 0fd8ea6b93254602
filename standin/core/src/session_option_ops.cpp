// Options of a session and of its peer: toggles, peer and UI options, keyed calls, privacy
// mode, virtual displays and trusted devices.
#include <algorithm>

#include "connections.h"
#include "core.h"

namespace standin_core {
namespace {

// Reads and changes the options of a session through handlers registered with the registry. Most
// options are texts stored for the peer, while privacy mode, blocked input and the platform
// additions live in the Link itself. Handlers that change such link state write it first and then
// send an event through the Post taken from afterReply, so a window that reacts by asking again
// reads the new value. A UI option with one special key is not stored but starts a reconnect of
// the link.
constexpr const char* kDefaultPrivacyImpl = "privacy_mode_impl_mag";

// Unset for the peer, "terminal-persistent" follows the user default the settings give.
std::string toggleValue(State& state, const std::string& sessionId, const std::string& name) {
  // An option that was never set and one stored as "" both become "" here, so writing "" is how a
  // toggle goes back to its default.
  const std::string own = peerOption(state, sessionId, name).value_or("");
  // A stored "N" is not empty, so it is returned as it stands and wins over a user default of "Y".
  if (own.empty() && name == "terminal-persistent") return userDefaultOption(state, name);
  return own;
}

// Privacy mode and blocked input are answered from the link and never from stored options. For
// other names exactly "Y" is on; "N", "" and other texts are off.
bool toggleOn(State& state, const std::string& sessionId, const Link& link, const std::string& name) {
  if (name == "privacy-mode") return !link.privacyImpl.empty();
  if (name == "block-input") return link.inputBlocked;
  return toggleValue(state, sessionId, name) == "Y";
}

// An empty `impl` means privacy mode is off. The event carries no state, so a window has to ask
// for it, and the link is therefore changed before the event goes out.
void privacyChanged(State& state, const Post& post, Link& link, std::string impl) {
  link.privacyImpl = std::move(impl);
  toLink(state, post, link, eventItem(namedEvent("update_privacy_mode")));
}

void inputBlocked(State& state, const Post& post, Link& link, bool blocked) {
  link.inputBlocked = blocked;
  Json e = namedEvent("update_block_input_state");
  e["input_state"] = blocked ? "on" : "off";
  toLink(state, post, link, eventItem(e));
}

// Answers an authorized reconnect of the session, and reconnects it when the request is its own.
void authorizedReconnect(State& state, const Post& post, const std::string& sessionId,
                         const std::string& request) {
  // Parsing without exceptions turns malformed text into a discarded value, which is not an object
  // and so ends as an "invalid" answer below.
  const Json r = Json::parse(request, nullptr, false);
  Link* link = linkOf(state, sessionId);
  Json answer = namedEvent("glimmerstead_recovery");
  // A peer text names the peer id before its relay part.
  const std::string peerId = link->peerId.substr(0, link->peerId.find_first_of("/?@"));
  // The object test must come first because value() throws on other kinds of JSON, and the integer
  // test guards the get<int64_t> below. For a link whose peer text is "abc@relay" the request has
  // to name "abc".
  const bool valid = r.is_object() && r.contains("sequence") && r["sequence"].is_number_integer() &&
                     r.value("peer", "") == peerId && r.value("key", "") != "";
  // The sequence goes back as text, so 7 is answered as "7"; an invalid request gets "".
  answer["sequence"] = valid ? std::to_string(r["sequence"].get<int64_t>()) : "";
  answer["status"] = valid ? "started" : "invalid";
  // Only the asking session gets the answer, and it is handed over before connect runs, so
  // "started" comes ahead of what the reconnect itself sends.
  toSession(state, post, sessionId, eventItem(answer));
  if (!valid) return;
  // The link may be in another phase at this point; it is set back to idle so that connect starts
  // from there.
  link->phase = Link::Phase::idle;
  connect(state, post, state.world.sessions.at(sessionId).link);
}

// Edits the display state inside the platform additions, a JSON object kept as text. The driver
// named in it decides the form: a list of display indexes or a plain count. A negative index with
// `on` false removes all displays.
void virtualDisplay(Link& link, int64_t index, bool on) {
  // Empty text is read as an empty object, which names no driver, so the function then returns
  // without touching the link.
  Json additions =
      Json::parse(link.platformAdditions.empty() ? "{}" : link.platformAdditions, nullptr, false);
  if (!additions.is_object()) return;
  const std::string driver = additions.value("idd_impl", "");
  if (driver == "velmoran_idd") {
    std::vector<int64_t> shown = additions.value("velmoran_virtual_displays", std::vector<int64_t>{});
    // For the list a negative index only has a meaning when switching off; with `on` true the list
    // stays as it is.
    if (index < 0) {
      if (!on) shown.clear();
    } else if (on && std::find(shown.begin(), shown.end(), index) == shown.end()) {
      // An index already in the list reaches neither this branch nor the erase, so it is not added
      // twice. From [1,3], switching 2 on gives [1,3,2] and then, sorted, [1,2,3].
      shown.push_back(index);
      std::sort(shown.begin(), shown.end());
    } else if (!on) {
      std::erase(shown, index);
    }
    additions["velmoran_virtual_displays"] = shown;
  } else if (driver == "amyuni_idd") {
    int64_t count = additions.value("amyuni_virtual_displays", int64_t{0});
    // This driver keeps no indexes, so apart from the negative "all off" case each call moves the
    // count by one within 0 to 4: 4 plus one stays 4, and 0 minus one stays 0.
    if (index < 0 && !on)
      count = 0;
    else
      count = std::clamp<int64_t>(count + (on ? 1 : -1), 0, 4);
    additions["amyuni_virtual_displays"] = count;
  } else {
    // With another driver, or none, the text stays untouched and the caller therefore sends no
    // event.
    return;
  }
  link.platformAdditions = additions.dump();
}

void serveToggles(Registry& r) {
  r.serve(OpId::session_toggle_option, onLink([](Call& c, Link& link) -> Answer {
            namespace a = arg::session_toggle_option;
            const std::string sessionId = c[a::sessionId];
            const std::string& name = c[a::value];
            const Post post = afterReply(c);
            if (name == "privacy-mode") {
              // Any active implementation is switched off here, whatever its name; from off, the
              // default one is switched on.
              privacyChanged(c.state(), post, link, link.privacyImpl.empty() ? kDefaultPrivacyImpl : "");
            } else if (name == "block-input" || name == "unblock-input") {
              // These two names set a fixed state instead of flipping it, so repeating
              // "block-input" leaves input blocked and sends the event again.
              inputBlocked(c.state(), post, link, name == "block-input");
            } else {
              const bool on = toggleValue(c.state(), sessionId, name) == "Y";
              // Off over a default that is on must be written out.
              const bool defaultOn =
                  name == "terminal-persistent" && userDefaultOption(c.state(), name) == "Y";
              // With a user default of "Y", an unset "terminal-persistent" counts as on and
              // becomes "N", then "Y" on the next toggle. With the default off it alternates
              // between "Y" and "".
              setPeerOption(c.state(), sessionId, name, on ? (defaultOn ? "N" : "") : "Y");
            }
            return Value{};
          }));
  r.serve(OpId::session_get_toggle_option, onLink([](Call& c, Link& link) -> Answer {
            namespace a = arg::session_get_toggle_option;
            return Value{toggleOn(c.state(), c[a::sessionId], link, c[a::arg])};
          }));
  r.serve(OpId::session_get_toggle_option_sync, onLink([](Call& c, Link& link) -> Answer {
            namespace a = arg::session_get_toggle_option_sync;
            return Value{toggleOn(c.state(), c[a::sessionId], link, c[a::arg])};
          }));
}

void serveOptions(Registry& r) {
  // Unset options read as "": none would turn some of them on for the callers.
  r.serve(OpId::session_get_option, onLink([](Call& c, Link& link) -> Answer {
            namespace a = arg::session_get_option;
            const std::string& key = c[a::arg];
            // The active implementation is link state, so it is answered from the link; "" means
            // that privacy mode is off.
            if (key == "privacy-mode-impl-key") return Value{link.privacyImpl};
            return Value{peerOption(c.state(), c[a::sessionId], key).value_or("")};
          }));
  r.serve(OpId::session_get_peer_option, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_get_peer_option;
            return Value{peerOption(c.state(), c[a::sessionId], c[a::name]).value_or("")};
          }));
  r.serve(OpId::session_peer_option, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_peer_option;
            setPeerOption(c.state(), c[a::sessionId], c[a::name], c[a::value]);
            return Value{};
          }));
  r.serve(OpId::session_get_ui_option, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_get_ui_option;
            // Unlike the peer options above, an unset UI option is answered with an empty Value
            // and not with "", so callers can tell the two apart.
            const auto value = peerUiOption(c.state(), c[a::sessionId], c[a::k]);
            return value ? Value{*value} : Value{};
          }));
  r.serve(OpId::session_set_ui_option, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_set_ui_option;
            const std::string sessionId = c[a::sessionId];
            // The reconnect grant carries the launch password: used once, never kept.
            if (c[a::k] == "glimmerstead-authorized-reconnect")
              authorizedReconnect(c.state(), afterReply(c), sessionId, c[a::v]);
            else
              setPeerUiOption(c.state(), sessionId, c[a::k], c[a::v]);
            return Value{};
          }));
  r.serve(OpId::session_get_common_sync, onLink([](Call& c, Link&) -> Answer {
            return c[arg::session_get_common_sync::key] == "is_screenshot_supported" ? Value{"true"}
                                                                                     : Value{};
          }));
  r.serve(OpId::session_set_common, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_set_common;
            // The pair is only written to the input log; no option or link state changes.
            logInput(c.state(), c[arg::shared::sessionId],
                     {{"kind", "common"}, {"key", c[a::key]}, {"value", c[a::value]}});
            return Value{};
          }));
}

void serveSwitches(Registry& r) {
  r.serve(OpId::session_toggle_privacy_mode, onLink([](Call& c, Link& link) -> Answer {
            namespace a = arg::session_toggle_privacy_mode;
            const std::string& impl = c[a::implKey];
            // Switching on without a name picks the default. Switching off acts only when the
            // given name is the active one or is empty: with "A" active, a request to stop "B"
            // changes nothing and sends no event.
            if (c[a::on])
              privacyChanged(c.state(), afterReply(c), link, impl.empty() ? kDefaultPrivacyImpl : impl);
            else if (link.privacyImpl == impl || impl.empty())
              privacyChanged(c.state(), afterReply(c), link, "");
            return Value{};
          }));
  r.serve(OpId::session_toggle_virtual_display, onLink([](Call& c, Link& link) -> Answer {
            namespace a = arg::session_toggle_virtual_display;
            // A copy is needed because virtualDisplay edits the text in place; comparing both
            // texts afterwards shows whether the windows have anything to learn.
            const std::string before = link.platformAdditions;
            virtualDisplay(link, c[a::index], c[a::on]);
            if (link.platformAdditions != before) {
              Json e = namedEvent("sync_platform_additions");
              e["platform_additions"] = link.platformAdditions;
              toLink(c.state(), afterReply(c), link, eventItem(e));
            }
            return Value{};
          }));
  r.serve(OpId::session_get_enable_trusted_devices, onLink([](Call& c, Link& link) -> Answer {
            // No computer may be known for the peer; the answer is then false.
            const ComputerSpec* machine = computer(c.state(), link.peerId);
            return Value{machine != nullptr && machine->trustedDevices};
          }));
}

}  // namespace

void serveSessionOptions(Registry& r) {
  serveToggles(r);
  serveOptions(r);
  serveSwitches(r);
}

}  // namespace standin_core
