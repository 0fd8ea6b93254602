// How a session shows the remote screen: view settings, displays and resolutions, the frame
// hand-over, textures and cursors.
#include <limits>

#include "connections.h"
#include "core.h"
#include "frames.h"

namespace standin_core {
namespace {

// A per-peer setting read as an optional text (`fallback` when never set, none for "").
Handler getText(const char* key, const char* fallback = "") {
  // The handler stores the bare pointers, not copies, so `key` and `fallback` must outlive it;
  // string literals do.
  return onLink([key, fallback](Call& c, Link&) -> Answer {
    const std::string value = peerOption(c.state(), c[arg::shared::sessionId], key).value_or(fallback);
    return value.empty() ? Value{} : Value{value};
  });
}

Handler setText(const char* key) {
  return onLink([key](Call& c, Link&) -> Answer {
    // Fits only operations whose argument is called "value"; custom fps has its own handler
    // because its argument is `fps`.
    constexpr ArgName<Word::text> value{"value"};
    setPeerOption(c.state(), c[arg::shared::sessionId], key, c[value]);
    return Value{};
  });
}

Handler getInt(const char* key) {
  return onLink([key](Call& c, Link&) -> Answer {
    const auto value = peerOption(c.state(), c[arg::shared::sessionId], key);
    // Relies on the stored text being a number, as setInt writes it. An option never set gives an
    // empty Value and not 0.
    return value ? Value{static_cast<int32_t>(std::stol(*value))} : Value{};
  });
}

Handler setInt(const char* key) {
  return onLink([key](Call& c, Link&) -> Answer {
    constexpr ArgName<Word::int32> value{"value"};
    // Peer options are texts, so the number is stored in decimal form: 50 becomes "50", which
    // getInt turns back.
    setPeerOption(c.state(), c[arg::shared::sessionId], key, std::to_string(c[value]));
    return Value{};
  });
}

// Describes one display as it is now, next to its native size. The index is used unchecked in both
// lists, so callers pass it through validDisplay first.
Json switchDisplayEvent(const Link& link, const ComputerSpec& computer, int display) {
  const DisplaySpec& d = link.displays[static_cast<size_t>(display)];
  // The link holds the sizes that session_change_resolution alters, while the computer keeps the
  // native ones; after a change from 1920 to 1280, width is "1280" and original_width still
  // "1920".
  const DisplaySpec& native = computer.displays[static_cast<size_t>(display)];
  Json resolutions = Json::array();
  for (const Resolution& r : computer.resolutions)
    resolutions.push_back({{"width", r.width}, {"height", r.height}});
  Json e = namedEvent("switch_display");
  e["display"] = std::to_string(display);
  e["x"] = std::to_string(d.x);
  e["y"] = std::to_string(d.y);
  e["width"] = std::to_string(d.width);
  e["height"] = std::to_string(d.height);
  e["cursor_embedded"] = d.cursorEmbedded ? "1" : "0";
  e["original_width"] = std::to_string(native.width);
  e["original_height"] = std::to_string(native.height);
  // The list is itself sent as JSON text, as the other values set here are texts too, so a reader
  // has to parse it a second time.
  e["resolutions"] = resolutions.dump();
  return e;
}

bool validDisplay(const Link& link, int64_t display) {
  // The size is cast to signed so that a negative index is compared as a negative number and not
  // as a huge unsigned one.
  return display >= 0 && display < static_cast<int64_t>(link.displays.size());
}

// The defaults given here apply on reading only and are not stored, so changing one changes the
// answer for every peer that never set the option.
void serveSettings(Registry& r) {
  r.serve(OpId::session_get_view_style, getText("view_style", "adaptive"));
  r.serve(OpId::session_set_view_style, setText("view_style"));
  r.serve(OpId::session_get_scroll_style, getText("scroll_style", "scrollauto"));
  r.serve(OpId::session_set_scroll_style, setText("scroll_style"));
  r.serve(OpId::session_get_edge_scroll_edge_thickness, getInt("edge_scroll_edge_thickness"));
  r.serve(OpId::session_set_edge_scroll_edge_thickness, setInt("edge_scroll_edge_thickness"));
  r.serve(OpId::session_get_image_quality, getText("image_quality", "balanced"));
  r.serve(OpId::session_set_image_quality, setText("image_quality"));
  r.serve(OpId::session_get_custom_image_quality, onLink([](Call& c, Link&) -> Answer {
            const auto value = peerOption(c.state(), c[arg::session_get_custom_image_quality::sessionId],
                                          "custom_image_quality");
            if (!value) return Value{};
            // Stored as a single number by setInt but answered as a list of one: "50" is read back
            // as [50].
            return Value{Int32s{{static_cast<int32_t>(std::stol(*value))}}};
          }));
  r.serve(OpId::session_set_custom_image_quality, setInt("custom_image_quality"));
  r.serve(OpId::session_set_custom_fps, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_set_custom_fps;
            // This key is spelled with hyphens, unlike the underscored keys around it; readers
            // must use the same spelling.
            setPeerOption(c.state(), c[a::sessionId], "custom-fps", std::to_string(c[a::fps]));
            return Value{};
          }));
  r.serve(OpId::session_alternative_codecs, onLink([](Call& c, Link& link) -> Answer {
            const ComputerSpec* machine = computer(c.state(), link.peerId);
            // Without a known computer the answer is an empty JSON object, so callers still get
            // text they can parse.
            return Value{machine != nullptr ? machine->codecs : std::string("{}")};
          }));
  // Accepted without effect: no preference is stored, and the codecs reported above do not change.
  r.serve(OpId::session_change_prefer_codec, onLink([](Call&, Link&) -> Answer { return Value{}; }));
  // No fallback is given, so this reads as an empty Value until it is set.
  r.serve(OpId::session_get_displays_as_individual_windows, getText("displays_as_individual_windows"));
  r.serve(OpId::session_set_displays_as_individual_windows, setText("displays_as_individual_windows"));
  r.serve(OpId::session_get_use_all_my_displays_for_the_remote_session,
          getText("use_all_my_displays_for_the_remote_session"));
  r.serve(OpId::session_set_use_all_my_displays_for_the_remote_session,
          setText("use_all_my_displays_for_the_remote_session"));
}

void serveDisplays(Registry& r) {
  r.serve(OpId::session_switch_display, onLink([](Call& c, Link& link) -> Answer {
            namespace a = arg::session_switch_display;
            const std::string sessionId = c[a::sessionId];
            const auto& wanted = c[a::value];
            // All indexes are checked before anything changes, so one bad entry refuses the whole
            // request: with two displays, [0,2] leaves the shown list as it was.
            for (int32_t d : wanted)
              if (!validDisplay(link, d)) return Value{};
            const ComputerSpec* machine = computer(c.state(), link.peerId);
            if (wanted.empty() || machine == nullptr) return Value{};
            // Set before startFeeds, which is given only the session id and so cannot learn the
            // wanted displays from its arguments.
            simSession(c.state(), sessionId)->shown.assign(wanted.begin(), wanted.end());
            const Post post = afterReply(c);
            // The event describes a single display, so a request for several at once changes the
            // list and the feeds without sending it.
            if (wanted.size() == 1)
              toSession(c.state(), post, sessionId, eventItem(switchDisplayEvent(link, *machine, wanted[0])));
            startFeeds(c.state(), post, sessionId);
            return Value{};
          }));
  r.serve(OpId::session_change_resolution, onLink([](Call& c, Link& link) -> Answer {
            namespace a = arg::session_change_resolution;
            const int64_t display = c[a::display];
            const int64_t width = c[a::width];
            const int64_t height = c[a::height];
            const ComputerSpec* machine = computer(c.state(), link.peerId);
            // The limits are checked on the 64-bit values, before they are narrowed to int for the
            // display. Sizes from 1 to 16384 pass.
            if (machine == nullptr || !validDisplay(link, display) || width <= 0 || height <= 0 ||
                width > 16384 || height > 16384)
              return Value{};
            // A computer that lists no resolutions accepts any size within the limits. Otherwise
            // width and height must match in one entry: with 1920x1080 and 1280x720 offered,
            // 1920x720 is refused.
            bool offered = machine->resolutions.empty();
            for (const Resolution& res : machine->resolutions)
              offered |= res.width == width && res.height == height;
            if (!offered) return Value{};
            // This is the link's own record, so the new size holds for every session on the link,
            // while the native size in the computer stays unchanged.
            DisplaySpec& d = link.displays[static_cast<size_t>(display)];
            d.width = static_cast<int>(width);
            d.height = static_cast<int>(height);
            // Windows showing the display learn the new size before its next frame.
            const Value event = eventItem(switchDisplayEvent(link, *machine, static_cast<int>(display)));
            // Not only the asking session is told, but each one on the link that shows this
            // display; the others get no event.
            for (const std::string& sessionId : link.sessions) {
              const auto& shown = simSession(c.state(), sessionId)->shown;
              if (std::find(shown.begin(), shown.end(), display) != shown.end())
                toSession(c.state(), afterReply(c), sessionId, event);
            }
            return Value{};
          }));
  r.serve(
      OpId::session_set_size, onLink([](Call& c, Link&) -> Answer {
        namespace a = arg::session_set_size;
        // The size is only logged; changing the display itself goes through
        // session_change_resolution.
        logInput(
            c.state(), c[a::sessionId],
            {{"kind", "size"}, {"display", c[a::display]}, {"width", c[a::width]}, {"height", c[a::height]}});
        return Value{};
      }));
  r.serve(OpId::session_request_new_display_init_msgs, onLink([](Call& c, Link& link) -> Answer {
            namespace a = arg::session_request_new_display_init_msgs;
            const std::string sessionId = c[a::sessionId];
            const ComputerSpec* machine = computer(c.state(), link.peerId);
            // Before the link is connected the request is dropped without an error, and neither
            // displays nor cursors are sent.
            if (machine == nullptr || link.phase != Link::Phase::connected) return Value{};
            const Post post = afterReply(c);
            // The largest value stands for every shown display.
            std::vector<int> displays = simSession(c.state(), sessionId)->shown;
            // A specific index replaces the shown list for this request only, and it need not be a
            // shown display.
            if (c[a::display] != std::numeric_limits<uintptr_t>::max())
              displays = {static_cast<int>(c[a::display])};
            // Each index is checked by itself, so an invalid one is skipped while the rest are
            // still sent, unlike in session_switch_display.
            for (int d : displays)
              if (validDisplay(link, d))
                toSession(c.state(), post, sessionId, eventItem(switchDisplayEvent(link, *machine, d)));
            // Cursors follow after the display events and are sent even if no index was valid.
            sendCursors(c.state(), post, sessionId);
            return Value{};
          }));
}

void serveFramesAndCursors(Registry& r) {
  // A window may still release a frame or withdraw a texture after its session closed.
  r.serve(OpId::session_get_rgba_size, [](Call& c) -> Answer {
    namespace a = arg::session_get_rgba_size;
    return Value{
        static_cast<int64_t>(frameSize(c.state(), c[a::sessionId], static_cast<int>(c[a::display])))};
  });
  r.serve(OpId::session_next_rgba, [](Call& c) -> Answer {
    namespace a = arg::session_next_rgba;
    // Not wrapped in onLink, so it runs without first requiring a link, and releaseFrame gets the
    // session id as the window gave it.
    releaseFrame(c.state(), afterReply(c), c[a::sessionId], static_cast<int>(c[a::display]));
    return Value{};
  });
  // Frames of a display with a texture are written into it; a pointer of 0 withdraws it
  // before the reply, so nothing is written through it afterwards.
  r.serve(OpId::session_register_pixelbuffer_texture, [](Call& c) -> Answer {
    namespace a = arg::session_register_pixelbuffer_texture;
    // The session is looked up by hand because it may be gone already; then there is no texture
    // left to change and the call ends quietly.
    SimSession* s = simSession(c.state(), c[a::sessionId]);
    if (s == nullptr) return Value{};
    const int display = static_cast<int>(c[a::display]);
    if (c[a::ptr] == 0) {
      // Erasing a display that has no texture does nothing, so a window may withdraw twice.
      s->textures.erase(display);
    } else {
      // A second pointer for the same display replaces the first. It must be stored before
      // refreshFrame, which is given only the session and the display.
      s->textures[display] = c[a::ptr];
      refreshFrame(c.state(), afterReply(c), c[a::sessionId], display);
    }
    return Value{};
  });
  // This core renders no GPU textures (main_has_gpu_texture_render answers false).
  r.serve(OpId::session_register_gpu_texture, [](Call&) -> Answer { return Value{}; });
  r.serve(OpId::session_get_cursor_shape, onLink([](Call& c, Link& link) -> Answer {
            // The shape comes from the computer's description, so without a known computer there
            // is none to give and the Value is empty.
            const ComputerSpec* machine = computer(c.state(), link.peerId);
            return machine != nullptr ? cursorShape(*machine, c[arg::session_get_cursor_shape::id]) : Value{};
          }));
}

}  // namespace

void serveSessionView(Registry& r) {
  serveSettings(r);
  serveDisplays(r);
  serveFramesAndCursors(r);
}

}  // namespace standin_core
