/*
 * Builds one table of IPC message texts, each paired with the message it must read as or with a
 * refusal, and where needed with the text that message is written back as. Small helpers wrap
 * content in the envelope and build expected values, so an entry spells out little more than the
 * point it makes. make_cases lists the hand-written entries, from the envelope through the message
 * variants to the leniently read configuration records, then appends generated ones for key names,
 * button names and nesting depth. golden_cases builds the table on its first call and hands out
 * that same table afterwards. The first call has to come after this file's namespace-scope strings
 * are constructed, because the entries copy from them.
 */
#include "golden_cases.h"

namespace libvelmoran::ipc::testing {

namespace {

using vumo_common::config::Config;
using vumo_common::config::Config2;

// Stands in an entry's second place and turns into an empty optional there, meaning that the text
// must give no message. That differs from a message whose content is empty: a SystemInfo with null
// content is expected as data::SystemInfo{}, not as a refusal. Numbers past a member's range are
// refused too, not wrapped or clipped: ClickTime takes 9223372036854775807 at most, so
// 9223372036854775808 is paired with kRefused.
const std::nullopt_t kRefused = std::nullopt;

// Puts the tag first and pastes both parts in verbatim, so message("ClickTime", "-5") gives
// {"t":"ClickTime","c":-5}. Nothing is escaped or checked, which lets an entry pass broken content
// such as a raw tab inside a string. The result has no spare whitespace, so it also serves as the
// expected written text. Forms this cannot produce, such as ["Close",null], {"t":{"Close":null}}
// or content ahead of its tag, are spelled out whole in the table.
std::string message(std::string_view tag, std::string_view content) {
  return "{\"t\":\"" + std::string(tag) + "\",\"c\":" + std::string(content) + "}";
}

// The 19 members of a Login in the order they are written, without the surrounding braces, so that
// entries can vary the list. Cutting at the last comma drops from_switch and tests a missing
// member; putting "id":2 in front or privacy_mode behind tests a repeated one. All three must be
// refused. Keep from_switch last and keep commas out of its value, or the cut would leave broken
// JSON, and the entry would be refused for another reason than the one it is there for.
const std::string kLoginMembers =
    R"("id":1,"is_file_transfer":false,"is_view_camera":false,"is_terminal":true,"peer_id":"p","name":"n",)"
    R"("avatar":"a","authorized":true,"port_forward":"","keyboard":true,"clipboard":false,"audio":true,)"
    R"("file":false,"file_transfer_enabled":true,"restart":false,"recording":true,"block_input":false,)"
    R"("privacy_mode":false,"from_switch":true)";

// The value that kLoginMembers spells out, so the two must change together. The eight members not
// set here are those the text gives as false or as an empty string, and they rest on Login's own
// defaults. The same value is expected from the text with its members reversed and an unknown "x"
// added, which shows that order does not matter and that foreign members are skipped. The same 19
// values as an array are refused, because the content of a record variant must be an object.
data::Login login() {
  data::Login l;
  l.id = 1;
  l.is_terminal = true;
  l.peer_id = "p";
  l.name = "n";
  l.avatar = "a";
  l.authorized = true;
  l.keyboard = true;
  l.audio = true;
  l.file_transfer_enabled = true;
  l.recording = true;
  l.from_switch = true;
  return l;
}

// The written form of two default configuration records, used as the expected text wherever bad or
// absent members fall back to defaults. The first object starts at enc_id: an empty id is left out
// by the writer, whereas other empty members, such as password or socks, are still written. An
// entry that sets id, as the one with "id":"1" does, therefore has seven members in its first
// object where this text has six.
const std::string kDefaultPair =
    R"([{"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,"keys_confirmed":{}},)"
    R"({"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"","trusted_devices":"","socks":null,"options":{}}])";

// A SyncConfig that carries a pair of records, each default unless given. sync() is not the same
// message as data::SyncConfig{}: the first holds a pair of default records and is written as
// kDefaultPair, the second holds no pair and is written with null content. Entries use sync() for
// texts such as [{},{}] and data::SyncConfig{} for null or a missing "c".
Data sync(Config config = {}, Config2 config2 = {}) {
  return data::SyncConfig{ConfigPair{config, config2}};
}

// Starts from a default identity record and lets the callback change it, so an entry names just
// the members its text is expected to alter. Whatever the callback leaves alone is thereby
// expected at its default, which makes the comparison catch a reader that lets a bad value leak
// into a neighbouring member.
Config config_with(auto&& change) {
  Config c;
  change(c);
  return c;
}
// The same for the settings record. The result goes in as the second argument of sync, so entries
// that leave the identity record at its defaults pass {} first, as in sync({}, config2_with(...)).
Config2 config2_with(auto&& change) {
  Config2 c;
  change(c);
  return c;
}

// A SyncConfig whose settings record is `settings` and whose identity record is empty.
std::string settings(std::string_view config2) {
  // The settings record is the second element of the pair, and the {} before it reads as a record
  // of defaults, so a difference in the outcome can come from the settings text alone. For example
  // settings({"nat_type":1.5}) gives the content [{},{"nat_type":1.5}], which must read as two
  // default records because nat_type tolerates a value of the wrong form.
  return message("SyncConfig", "[{}," + std::string(config2) + "]");
}
// The mirror image of settings: the given text is the first element and the settings record is
// empty. With {"key_confirmed":1,"password":null,"id":5} all three members have the wrong form,
// and each takes its default instead of making the message fail. A repeated member is still
// refused, as "id" given twice shows.
std::string identity(std::string_view config) {
  return message("SyncConfig", "[" + std::string(config) + ",{}]");
}

// Wraps a file request so that an entry can name just the inner value, such as fs::CancelWrite{7}.
// A request is tagged by name. A number as the tag is refused when read directly but taken as an
// index when the content was kept first: [6,{"id":7}] then gives CancelWrite, the seventh of the
// 18 requests in table order, while 18 is past the last and refused both ways. WriteBlock's data
// may also come as a string, "abc" giving 97, 98, 99, and is written back as numbers;
// SendConfirm's bytes may not.
Data fs_message(FS request) {
  return data::FS{std::move(request)};
}
Data keyboard_message(DataKeyboard k) {
  return data::Keyboard{std::move(k)};
}
// Wraps a mouse request. Positions are exactly two 32-bit integers, so [1,2,3], [1] and [1.0,2]
// are refused. Refresh carries nothing: it may come with "c":null or with no "c", but not with {}
// or 0, and is written without "c". The array form has to state the null, so ["Refresh"] alone is
// refused while ["Refresh",null] is read.
Data mouse_message(DataMouse m) {
  return data::Mouse{std::move(m)};
}
// Wraps a portable service request. Two kinds of absent content meet here. ConnCount holds an
// optional number, so a missing "c" reads as no number and is written back as "c":null; Ping holds
// nothing and is written with no "c" at all. Tuples need their exact length: Mouse takes six
// elements, and the entries with five and seven are refused.
Data portable_message(DataPortableService p) {
  return data::DataPortableService{std::move(p)};
}
// The outer braces build the message and the inner ones the pair it carries, written as
// ["abc",{"t":"Clear"}]. A Cursor is a record carried as a value, so it may also come as
// [1,2,3,4,"a"]; it is written back as an object with an extra "t":"Cursor" in front, which
// readers skip as an unknown member. Its coordinates are floats and are written with a fraction, 1
// becoming 1.0, and in short form, 0.1f becoming 0.1 and not the longer digits of the value
// widened to double.
Data whiteboard(std::string text, CustomEvent event) {
  return data::Whiteboard{{std::move(text), std::move(event)}};
}
// Builds [3,state,"abc"]; the 3 and the "abc" are fixed here and must match the texts of the
// entries that use this. The state is itself a tagged value, so it is given as {"t":"OffByPeer"}
// or ["OffUnknown",null], and the bare string "OffByPeer" is refused. That differs from the action
// in SwitchSidesUuid, where the bare name "Check" is the normal form.
Data privacy(PrivacyModeState state) {
  return data::PrivacyModeState{{3, state, "abc"}};
}

// Each entry holds up to four values in order: the text to read, the message it gives or kRefused,
// the text that message is written as, and the outcome when the content is kept before its tag is
// known. An entry whose input is already the compact text leaves out the third: {"t":"Close"} has
// none, while ["Close",null] names {"t":"Close"}. The fourth is given where keeping the content
// changes the outcome; a refused entry that needs it puts {} in third place. New sections should
// keep to this order, since the values are matched by position.
std::vector<GoldenCase> make_cases() {
  std::vector<GoldenCase> cases = {
      // ---- The envelope: forms the readers take and refuse.
      {R"({"t":"Close"})", data::Close{}},
      {R"({"t":"Close","c":null})", data::Close{}, R"({"t":"Close"})"},
      {R"({"t":{"Close":null}})", data::Close{}, R"({"t":"Close"})"},
      {R"(["Close",null])", data::Close{}, R"({"t":"Close"})"},
      {" [ \"Close\" ,\tnull ]\n", data::Close{}, R"({"t":"Close"})"},
      {R"(["Close"])", kRefused},
      {R"(["Close",null,null])", kRefused},
      {R"([{"Close":null},null])", kRefused},
      {R"({"t":"Close","c":0})", kRefused},
      {R"({"t":"Close","c":{}})", kRefused},
      {R"({"t":"Close","c":[]})", kRefused},
      {R"({"t":"Close","c":""})", kRefused},
      {R"({"t":"close"})", kRefused},
      {R"({"t":"Clos"})", kRefused},
      {R"({"x":[1,{"y":[]}],"t":"Test","z":null})", data::Test{}, R"({"t":"Test"})"},
      {R"({"t":"Close","t":"Test"})", kRefused},
      {R"({"t":"Theme","c":"a","c":"b"})", kRefused},
      {R"({"t":"Theme","c":"a","t":"Theme"})", kRefused},
      {"{}", kRefused},
      {"[]", kRefused},
      {"null", kRefused},
      {R"("Close")", kRefused},
      {"7", kRefused},
      {"", kRefused},
      {R"({"t":6})", kRefused},
      {R"({"c":null})", kRefused},
      {R"({"c":"x"})", kRefused},
      {" {\r\n\t\"t\" : \"Close\" } \n\t", data::Close{}, R"({"t":"Close"})"},
      {R"({"t":"Close"}x)", kRefused},
      {R"({"t":"Close"}{})", kRefused},
      {R"({"t":"Close",})", kRefused},
      {R"({"t":"Close","x":[1,]})", kRefused},
      {R"({"t":"Close","x":01})", kRefused},
      {R"({"t":"Close","x":"\q"})", kRefused},
      {R"({"t":"Close","x":"\ud800"})", kRefused},
      {R"({"t":{"ClickTime":null},"c":7})", data::ClickTime{7}, R"({"t":"ClickTime","c":7})"},
      {R"({"t":{"Close":null,"Test":null}})", kRefused},
      {R"({"t":{"Close":0}})", kRefused},
      {R"({"t":{"Close":{}}})", kRefused},
      {R"({"t":{}})", kRefused},
      {R"({"\u0074":"Cl\u006fse"})", data::Close{}, R"({"t":"Close"})"},

      // ---- Data, variant by variant.
      {message("Login", "{" + kLoginMembers + "}"), data::Login{login()}},
      {R"({"t":"Login","c":{"x":[1,{}],"from_switch":true,"privacy_mode":false,"block_input":false,)"
       R"("recording":true,"restart":false,"file_transfer_enabled":true,"file":false,"audio":true,)"
       R"("clipboard":false,"keyboard":true,"port_forward":"","authorized":true,"avatar":"a","name":"n",)"
       R"("peer_id":"p","is_terminal":true,"is_view_camera":false,"is_file_transfer":false,"id":1}})",
       data::Login{login()}, message("Login", "{" + kLoginMembers + "}")},
      {message("Login", "{" + kLoginMembers.substr(0, kLoginMembers.rfind(',')) + "}"), kRefused},
      {message("Login", "{\"id\":2," + kLoginMembers + "}"), kRefused},
      {message("Login", "{" + kLoginMembers + ",\"privacy_mode\":null}"), kRefused},
      {message(
           "Login",
           R"([1,false,false,true,"p","n","a",true,"",true,false,true,false,true,false,true,false,false,true])"),
       kRefused},
      {message("ChatMessage", R"({"text":""})"), data::ChatMessage{""}},
      {message("ChatMessage", "{}"), kRefused},
      {message("ChatMessage", "null"), kRefused},
      {message("SwitchPermission", R"({"name":"n","enabled":true})"), data::SwitchPermission{"n", true}},
      {message("SystemInfo", "null"), data::SystemInfo{}},
      {R"({"t":"SystemInfo"})", data::SystemInfo{}, message("SystemInfo", "null")},
      {message("SystemInfo", R"("log")"), data::SystemInfo{"log"}},
      {message("ClickTime", "-5"), data::ClickTime{-5}},
      {message("ClickTime", "-1"), data::ClickTime{-1}},
      {message("ClickTime", "-9223372036854775808"), data::ClickTime{INT64_MIN}},
      {message("ClickTime", "9223372036854775808"), kRefused},
      {message("ClickTime", "1.0"), kRefused},
      {message("ClickTime", "1e3"), kRefused},
      {message("ClickTime", R"("1")"), kRefused},
      {message("ClickTime", "-0"), data::ClickTime{0}, message("ClickTime", "0")},
      {R"({"t":"ClickTime"})", kRefused},
      {message("MouseMoveTime", "9223372036854775807"), data::MouseMoveTime{INT64_MAX}},
      {R"({"t":"Authorize"})", data::Authorize{}},
      {R"({"t":"UserSid"})", data::UserSid{}, message("UserSid", "null")},
      {message("UserSid", "4294967295"), data::UserSid{4294967295u}},
      {message("UserSid", "4294967296"), kRefused},
      {message("UserSid", "-1"), kRefused},
      {message("OnlineStatus", "[7,true]"), data::OnlineStatus{std::pair<std::int64_t, bool>{7, true}}},
      {message("OnlineStatus", "null"), data::OnlineStatus{}},
      {message("OnlineStatus", "[5,1]"), kRefused},
      {message("Config", R"(["id",null])"), data::Config{{"id", std::nullopt}}},
      {message("Config", R"(["id","v"])"), data::Config{{"id", "v"}}},
      {message("Config", R"(["id"])"), kRefused},
      {message("Config", R"(["id",null,null])"), kRefused},
      {message("Config", "[null,null]"), kRefused},
      {R"({"t":"Config"})", kRefused},
      {message("Options", R"({"b":"2","a":"1"})"),
       data::Options{std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}},
       message("Options", R"({"a":"1","b":"2"})")},
      {message("Options", R"({"a":"1","a":"2"})"),
       data::Options{std::map<std::string, std::string>{{"a", "2"}}}, message("Options", R"({"a":"2"})")},
      {message("Options", R"({"a":1})"), kRefused},
      {message("Options", "{}"), data::Options{std::map<std::string, std::string>{}}},
      {message("Options", "null"), data::Options{}},
      {message("NatType", "-2147483648"), data::NatType{INT32_MIN}},
      {message("NatType", "2147483648"), kRefused},
      {message("ConfirmedKey", "[[1,2],[3]]"), data::ConfirmedKey{std::pair<Bytes, Bytes>{{1, 2}, {3}}}},
      {message("ConfirmedKey", "null"), data::ConfirmedKey{}},
      {message("ConfirmedKey", R"(["ab",[3]])"), kRefused},
      {message("RawMessage", "[104,105]"), data::RawMessage{{104, 105}}},
      {message("RawMessage", "[]"), data::RawMessage{}},
      {message("RawMessage", "[256]"), kRefused},
      {message("RawMessage", "[-1]"), kRefused},
      {message("RawMessage", R"("hi")"), kRefused},
      {message("Socks", R"({"username":"u"})"), data::Socks{Socks5Server{"", "u", ""}},
       message("Socks", R"({"proxy":"","username":"u","password":""})")},
      {message("Socks", R"(["p","u","w"])"), data::Socks{Socks5Server{"p", "u", "w"}},
       message("Socks", R"({"proxy":"p","username":"u","password":"w"})")},
      {message("Socks", R"(["p","u","w","x"])"), kRefused},
      {message("Socks", "null"), data::Socks{}},
      {R"({"t":"Test"})", data::Test{}},
      {message("ClipboardFileEnabled", "true"), data::ClipboardFileEnabled{true}},
      {message("ClipboardFileEnabled", "1"), kRefused},
      {R"({"t":"TestRendezvousServer"})", data::TestRendezvousServer{}},
      {R"({"t":"Deployed"})", data::Deployed{}},
      {message("Theme", R"("dark")"), data::Theme{"dark"}},
      {message("Theme", "null"), kRefused},
      {R"({"t":"Theme"})", kRefused},
      {message("Language", R"("fr")"), data::Language{"fr"}},
      {R"({"t":"Empty"})", data::Empty{}},
      {R"({"t":"Disconnected"})", data::Disconnected{}},
      {message("SwitchSidesRequest", R"("6f1c")"), data::SwitchSidesRequest{"6f1c"}},
      {message("SwitchSidesUuid", R"(["a","b","Check",null])"),
       data::SwitchSidesUuid{{"a", "b", SwitchSidesAction::Check, std::nullopt}}},
      {message("SwitchSidesUuid", R"(["a","b","Consume",true])"),
       data::SwitchSidesUuid{{"a", "b", SwitchSidesAction::Consume, true}}},
      {message("SwitchSidesUuid", R"(["a","b",{"Check":null},false])"),
       data::SwitchSidesUuid{{"a", "b", SwitchSidesAction::Check, false}},
       message("SwitchSidesUuid", R"(["a","b","Check",false])")},
      {message("SwitchSidesUuid", R"(["a","b",{"Check":{}},null])"),
       kRefused,
       {},
       Data{data::SwitchSidesUuid{{"a", "b", SwitchSidesAction::Check, std::nullopt}}}},
      {message("SwitchSidesUuid", R"(["a","b",0,null])"), kRefused},
      {message("SwitchSidesUuid", R"(["a","b","check",null])"), kRefused},
      {message("SwitchSidesUuid", R"(["a","b",{"Check":null,"Consume":null},null])"), kRefused},
      {message("SwitchSidesUuid", R"(["a","b","Check"])"), kRefused},
      {R"({"t":"SwitchSidesBack"})", data::SwitchSidesBack{}},
      {message("UrlLink", R"("glimmerstead://x")"), data::UrlLink{"glimmerstead://x"}},
      {R"({"t":"VoiceCallIncoming"})", data::VoiceCallIncoming{}},
      {R"({"t":"StartVoiceCall"})", data::StartVoiceCall{}},
      {message("VoiceCallResponse", "false"), data::VoiceCallResponse{false}},
      {message("CloseVoiceCall", R"("bye")"), data::CloseVoiceCall{"bye"}},
      {message("FileTransferLog", R"(["a","b"])"), data::FileTransferLog{{"a", "b"}}},
      {message("FileTransferLog", R"(["a"])"), kRefused},
      {message("CmErr", R"("e")"), data::CmErr{"e"}},
      {R"({"t":"CheckHwcodec"})", data::CheckHwcodec{}},
      {message("VideoConnCount", "3"), data::VideoConnCount{3u}},
      {message("VideoConnCount", "null"), data::VideoConnCount{}},
      {message("WaylandScreencastRestoreToken", R"(["get",""])"),
       data::WaylandScreencastRestoreToken{{"get", ""}}},
      {message("HwCodecConfig", R"("cfg")"), data::HwCodecConfig{"cfg"}},
      {message("HwCodecConfig", "null"), data::HwCodecConfig{}},
      {message("RemoveTrustedDevices", R"(["ab",[97,98]])"),
       data::RemoveTrustedDevices{{ByteBuf{{97, 98}}, ByteBuf{{97, 98}}}},
       message("RemoveTrustedDevices", "[[97,98],[97,98]]")},
      {message("RemoveTrustedDevices", "[[1,2],[3]]"),
       data::RemoveTrustedDevices{{ByteBuf{{1, 2}}, ByteBuf{{3}}}}},
      {message("RemoveTrustedDevices", "[]"), data::RemoveTrustedDevices{}},
      {message("RemoveTrustedDevices", "[1]"), kRefused},
      {R"({"t":"ClearTrustedDevices"})", data::ClearTrustedDevices{}},
      {message("InstallOption", R"(["a","b"])"),
       data::InstallOption{std::pair<std::string, std::string>{"a", "b"}}},
      {message("InstallOption", "null"), data::InstallOption{}},
      {message("ControllingSessionCount", "18446744073709551615"), data::ControllingSessionCount{UINT64_MAX}},
      {message("ControllingSessionCount", "18446744073709551616"), kRefused},
      {message("ControllingSessionCount", "-1"), kRefused},
      {message("SocksWs", R"([null,"Y"])"),
       data::SocksWs{std::pair{std::optional<Socks5Server>{}, std::string("Y")}}},
      {message("SocksWs", R"([{"proxy":"h:1","username":"u","password":"p"},"N"])"),
       data::SocksWs{
           std::pair{std::optional<Socks5Server>{Socks5Server{"h:1", "u", "p"}}, std::string("N")}}},
      {message("SocksWs", "null"), data::SocksWs{}},
      {message("SocksWs", "[null]"), kRefused},
      {message("SocksWs", "[null,1]"), kRefused},
      {message("SocksWs", "{}"), kRefused},
      {message("SocksWs", R"(["x","Y"])"), kRefused},
      {R"({"t":"HasNoActiveConns"})", data::HasNoActiveConns{}, message("HasNoActiveConns", "null")},
      {message("HasNoActiveConns", "true"), data::HasNoActiveConns{true}},
      {message("ControlPermissionsRemoteModify", "false"), data::ControlPermissionsRemoteModify{false}},

      // Texts: escapes on reading, the minimal ones on writing.
      {message("Theme", R"("q\"b\\s\/n\nx\u0001\u001b\u00e9\u007f\ud83d\ude00\b\f\r\t")"),
       data::Theme{"q\"b\\s/n\nx\x01\x1b\xc3\xa9\x7f\xf0\x9f\x98\x80\b\f\r\t"},
       message("Theme", "\"q\\\"b\\\\s/n\\nx\\u0001\\u001b\xc3\xa9\x7f\xf0\x9f\x98\x80\\b\\f\\r\\t\"")},
      {message("Theme", "\"tab\there\""), kRefused},

      // ---- File results.
      {message("ReadJobInitResult",
               R"({"id":7,"file_num":2,"include_hidden":true,"conn_id":1,"result":{"Ok":[]}})"),
       data::ReadJobInitResult{7, 2, true, 1, Bytes{}}},
      {message("ReadJobInitResult",
               R"({"id":7,"file_num":2,"include_hidden":false,"conn_id":1,"result":{"Err":"denied"}})"),
       data::ReadJobInitResult{7, 2, false, 1, tl::unexpected(std::string("denied"))}},
      {message("ReadJobInitResult",
               R"({"id":7,"file_num":2,"include_hidden":false,"conn_id":1,"result":"Ok"})"),
       kRefused},
      {message("ReadJobInitResult",
               R"({"id":7,"file_num":2,"include_hidden":false,"conn_id":1,"result":{}})"),
       kRefused},
      {message("ReadJobInitResult",
               R"({"id":7,"file_num":2,"include_hidden":false,"conn_id":1,"result":{"Ok":[],"Err":"x"}})"),
       kRefused},
      {message("ReadJobInitResult",
               R"({"id":7,"file_num":2,"include_hidden":false,"conn_id":1,"result":{"ok":[]}})"),
       kRefused},
      {message("ReadJobInitResult",
               R"({"id":7,"file_num":2,"include_hidden":false,"conn_id":1,"result":{"Ok":[256]}})"),
       kRefused},
      {message("ReadJobInitResult",
               R"({"id":7,"file_num":2,"include_hidden":false,"conn_id":1,"result":{"Ok":"ab"}})"),
       kRefused},
      {message("FileBlockFromCM", R"({"id":7,"file_num":2,"compressed":false,"conn_id":1})"),
       data::FileBlockFromCM{7, 2, {}, false, 1}},
      {message("FileBlockFromCM",
               R"({"conn_id":1,"data":[1,2,3],"block":[4],"compressed":true,"file_num":2,"id":7})"),
       data::FileBlockFromCM{7, 2, {}, true, 1},
       message("FileBlockFromCM", R"({"id":7,"file_num":2,"compressed":true,"conn_id":1})")},
      {message("FileBlockFromCM", R"({"id":7,"file_num":2,"compressed":1,"conn_id":1})"), kRefused},
      {message("FileReadDone", R"({"id":-2147483648,"file_num":0,"conn_id":1})"),
       data::FileReadDone{INT32_MIN, 0, 1}},
      {message("FileReadDone", R"({"id":2147483648,"file_num":0,"conn_id":1})"), kRefused},
      {message("FileReadDone", R"({"id":1.0,"file_num":0,"conn_id":1})"), kRefused},
      {message("FileReadDone", R"({"id":1e0,"file_num":0,"conn_id":1})"), kRefused},
      {message("FileReadDone", R"({"id":"1","file_num":0,"conn_id":1})"), kRefused},
      {message("FileReadDone", R"({"id":1,"file_num":0})"), kRefused},
      {message("FileReadDone", R"({"ID":1,"file_num":0,"conn_id":1})"), kRefused},
      {message("FileReadDone", "{}"), kRefused},
      {message("FileReadDone", "[1,0,1]"), kRefused},
      {R"({"t":"FileReadDone"})", kRefused},
      {message("FileReadError", R"({"id":7,"file_num":2,"err":"gone","conn_id":1})"),
       data::FileReadError{7, 2, "gone", 1}},
      {message("FileReadError", R"({"id":7,"file_num":2,"err":null,"conn_id":1})"), kRefused},
      {message(
           "FileDigestFromCM",
           R"({"id":7,"file_num":2,"last_modified":5,"file_size":18446744073709551615,"is_resume":true,"conn_id":1})"),
       data::FileDigestFromCM{7, 2, 5, UINT64_MAX, true, 1}},
      {message("FileDigestFromCM",
               R"({"id":7,"file_num":2,"last_modified":5,"file_size":-1,"is_resume":true,"conn_id":1})"),
       kRefused},
      {message("AllFilesResult", R"({"id":7,"conn_id":1,"path":"/tmp","result":{"Ok":[8,1]}})"),
       data::AllFilesResult{7, 1, "/tmp", Bytes{8, 1}}},

      // ---- FS.
      {message("FS", R"({"t":"ReadEmptyDirs","c":{"dir":"/","include_hidden":true}})"),
       fs_message(fs::ReadEmptyDirs{"/", true})},
      {message("FS", R"({"t":"ReadDir","c":{"dir":"/tmp","include_hidden":false}})"),
       fs_message(fs::ReadDir{"/tmp", false})},
      {message("FS", R"({"t":"RemoveDir","c":{"path":"/d","id":1,"recursive":true}})"),
       fs_message(fs::RemoveDir{"/d", 1, true})},
      {message("FS", R"({"t":"RemoveFile","c":{"path":"/f","id":1,"file_num":2}})"),
       fs_message(fs::RemoveFile{"/f", 1, 2})},
      {message("FS", R"({"t":"CreateDir","c":{"path":"/n","id":3}})"), fs_message(fs::CreateDir{"/n", 3})},
      {message("FS",
               R"({"t":"NewWrite","c":{"path":"/tmp/in","id":7,"file_num":0,"files":[["a.txt",3],["b",0]],)"
               R"("overwrite_detection":true,"total_size":3,"conn_id":1}})"),
       fs_message(fs::NewWrite{"/tmp/in", 7, 0, {{"a.txt", 3}, {"b", 0}}, true, 3, 1})},
      {message("FS", R"({"t":"NewWrite","c":{"path":"p","id":7,"file_num":0,"files":[],)"
                     R"("overwrite_detection":false,"total_size":18446744073709551615,"conn_id":1}})"),
       fs_message(fs::NewWrite{"p", 7, 0, {}, false, UINT64_MAX, 1})},
      {message("FS", R"({"t":"NewWrite","c":{"path":"p","id":7,"file_num":0,"files":[["a",1,2]],)"
                     R"("overwrite_detection":false,"total_size":0,"conn_id":1}})"),
       kRefused},
      {message("FS", R"({"t":"NewWrite","c":{"path":"p","id":7,"file_num":0,"files":[["a"]],)"
                     R"("overwrite_detection":false,"total_size":0,"conn_id":1}})"),
       kRefused},
      {message("FS", R"({"t":"NewWrite","c":{"path":"p","id":7,"file_num":0,"files":[{"a":1}],)"
                     R"("overwrite_detection":false,"total_size":0,"conn_id":1}})"),
       kRefused},
      {message("FS", R"({"t":"NewWrite","c":{"path":"p","id":7,"file_num":0,"files":[["a",-1]],)"
                     R"("overwrite_detection":false,"total_size":0,"conn_id":1}})"),
       kRefused},
      {message("FS", R"({"t":"CancelWrite","c":{"id":-1}})"), fs_message(fs::CancelWrite{-1})},
      {message("FS", R"({"t":"CancelWrite","c":{"id":7}})"), fs_message(fs::CancelWrite{7})},
      {message("FS", R"(["CancelWrite",{"id":7}])"), fs_message(fs::CancelWrite{7}),
       message("FS", R"({"t":"CancelWrite","c":{"id":7}})")},
      {message("FS", R"({"c":{"id":7},"t":"CancelWrite"})"), fs_message(fs::CancelWrite{7}),
       message("FS", R"({"t":"CancelWrite","c":{"id":7}})")},
      {message("FS", R"([6,{"id":7}])"), kRefused, {}, fs_message(fs::CancelWrite{7})},
      {message("FS", R"([18,{"id":7}])"), kRefused},
      {message("FS", R"({"t":"CancelWrite"})"), kRefused},
      {message("FS", R"({"t":"CancelWrite","c":null})"), kRefused},
      {message("FS", R"({"t":"CancelWrite","c":[7]})"), kRefused},
      {message("FS", R"({"t":"CancelWrite","c":{"id":2147483648}})"), kRefused},
      {message("FS", R"({"t":"CancelWrite","c":{"id":1.0}})"), kRefused},
      {message("FS", R"({"t":"CancelWrite","c":{"id":"1"}})"), kRefused},
      {message("FS", R"(["CancelWrite",{"id":7},null])"), kRefused},
      {message("FS", R"("CancelWrite")"), kRefused},
      {message("FS", R"({"t":"WriteBlock","c":{"id":7,"file_num":0,"data":[97,98,99],"compressed":false}})"),
       fs_message(fs::WriteBlock{7, 0, {{97, 98, 99}}, false})},
      {message("FS", R"({"t":"WriteBlock","c":{"id":7,"file_num":0,"data":"abc","compressed":false}})"),
       fs_message(fs::WriteBlock{7, 0, {{97, 98, 99}}, false}),
       message("FS", R"({"t":"WriteBlock","c":{"id":7,"file_num":0,"data":[97,98,99],"compressed":false}})")},
      {message("FS", R"({"t":"WriteBlock","c":{"id":7,"file_num":0,"data":[256],"compressed":false}})"),
       kRefused},
      {message("FS", R"({"t":"WriteBlock","c":{"id":7,"file_num":0,"data":[-1],"compressed":false}})"),
       kRefused},
      {message("FS", R"({"t":"WriteDone","c":{"id":7,"file_num":1,"data":[1,{}]}})"),
       fs_message(fs::WriteDone{7, 1}), message("FS", R"({"t":"WriteDone","c":{"id":7,"file_num":1}})")},
      {message("FS", R"({"t":"WriteError","c":{"id":7,"file_num":1,"err":"full"}})"),
       fs_message(fs::WriteError{7, 1, "full"})},
      {message("FS", R"({"t":"WriteOffset","c":{"id":7,"file_num":1,"offset_blk":4294967295}})"),
       fs_message(fs::WriteOffset{7, 1, 4294967295u})},
      {message("FS", R"({"t":"WriteOffset","c":{"id":7,"file_num":1,"offset_blk":4294967296}})"), kRefused},
      {message("FS", R"({"t":"WriteOffset","c":{"id":7,"file_num":1,"offset_blk":-1}})"), kRefused},
      {message("FS", R"({"t":"CheckDigest","c":{"id":7,"file_num":1,"file_size":10,"last_modified":20,)"
                     R"("is_upload":true,"is_resume":false}})"),
       fs_message(fs::CheckDigest{7, 1, 10, 20, true, false})},
      {message("FS", R"({"t":"SendConfirm","c":[8,1]})"), fs_message(fs::SendConfirm{{8, 1}})},
      {message("FS", R"({"t":"SendConfirm","c":[]})"), fs_message(fs::SendConfirm{})},
      {message("FS", R"({"t":"SendConfirm","c":"abc"})"), kRefused},
      {message("FS", R"({"t":"Rename","c":{"id":7,"path":"/a","new_name":"b"}})"),
       fs_message(fs::Rename{7, "/a", "b"})},
      {message("FS", R"({"t":"ReadFile","c":{"path":"/a","id":7,"file_num":1,"include_hidden":false,)"
                     R"("conn_id":2,"overwrite_detection":true}})"),
       fs_message(fs::ReadFile{"/a", 7, 1, false, 2, true})},
      {message("FS", R"({"t":"CancelRead","c":{"id":7,"conn_id":2}})"), fs_message(fs::CancelRead{7, 2})},
      {message(
           "FS",
           R"({"t":"SendConfirmForRead","c":{"id":7,"file_num":1,"skip":true,"offset_blk":3,"conn_id":2}})"),
       fs_message(fs::SendConfirmForRead{7, 1, true, 3, 2})},
      {message("FS", R"({"t":"ReadAllFiles","c":{"path":"/a","id":7,"include_hidden":true,"conn_id":2}})"),
       fs_message(fs::ReadAllFiles{"/a", 7, true, 2})},
      {message("FS", R"({"t":"ReadDir","c":{"dir":"/tmp","include_hidden":0}})"), kRefused},
      {message("FS", R"({"t":"ReadDir","c":{"dir":"/tmp","include_hidden":"true"}})"), kRefused},
      {message("FS", R"({"t":"ReadDir","c":{"dir":"/tmp","include_hidden":null}})"), kRefused},
      {message("FS", R"({"t":"ReadDir","c":{}})"), kRefused},
      {message("FS", R"({"t":"ReadDir","c":{"dir":"/a","dir":"/b","include_hidden":true}})"), kRefused},
      {message("FS", R"({"t":"readdir","c":{"dir":"/a","include_hidden":true}})"), kRefused},
      {message("FS", R"({"t":"ReadDirs","c":{"dir":"/a","include_hidden":true}})"), kRefused},

      // ---- Input messages.
      {message("Keyboard", R"({"t":"Sequence","c":"abc"})"), keyboard_message(keyboard::Sequence{"abc"})},
      {message("Keyboard", R"({"t":"Sequence","c":""})"), keyboard_message(keyboard::Sequence{""})},
      {message("Keyboard", R"({"t":"KeyDown","c":"Shift"})"),
       keyboard_message(keyboard::KeyDown{Key::named(KeyKind::Shift)})},
      {message("Keyboard", R"({"t":"KeyClick","c":{"Layout":"a"}})"),
       keyboard_message(keyboard::KeyClick{Key::of_layout(U'a')})},
      {message("Keyboard", R"({"t":"KeyClick","c":{"Layout":"\ud83d\ude00"}})"),
       keyboard_message(keyboard::KeyClick{Key::of_layout(U'\U0001F600')}),
       message("Keyboard", "{\"t\":\"KeyClick\",\"c\":{\"Layout\":\"\xf0\x9f\x98\x80\"}}")},
      {message("Keyboard", R"({"t":"KeyClick","c":{"Layout":"ab"}})"), kRefused},
      {message("Keyboard", R"({"t":"KeyClick","c":{"Layout":""}})"), kRefused},
      {message("Keyboard", R"({"t":"KeyClick","c":"Layout"})"), kRefused},
      {message("Keyboard", R"({"t":"KeyUp","c":{"Raw":36}})"),
       keyboard_message(keyboard::KeyUp{Key::of_raw(36)})},
      {message("Keyboard", R"({"t":"KeyUp","c":{"Raw":65535}})"),
       keyboard_message(keyboard::KeyUp{Key::of_raw(65535)})},
      {message("Keyboard", R"({"t":"KeyUp","c":{"Raw":65536}})"), kRefused},
      {message("Keyboard", R"({"t":"KeyUp","c":{"Raw":-1}})"), kRefused},
      {message("Keyboard", R"({"t":"KeyUp","c":"Raw"})"), kRefused},
      {message("Keyboard", R"({"t":"GetKeyState","c":"Alt"})"),
       keyboard_message(keyboard::GetKeyState{Key::named(KeyKind::Alt)})},
      {message("Keyboard", R"({"t":"GetKeyState","c":"alt"})"), kRefused},
      {message("Keyboard", R"({"t":"GetKeyState","c":{"Alt":null}})"),
       keyboard_message(keyboard::GetKeyState{Key::named(KeyKind::Alt)}),
       message("Keyboard", R"({"t":"GetKeyState","c":"Alt"})")},
      {message("Keyboard", R"({"t":"GetKeyState","c":{"Alt":{}}})"),
       kRefused,
       {},
       keyboard_message(keyboard::GetKeyState{Key::named(KeyKind::Alt)})},
      {message("Keyboard", R"({"t":"GetKeyState","c":{"Alt":null,"Tab":null}})"), kRefused},
      {message("Keyboard", R"([1,"Alt"])"),
       kRefused,
       {},
       keyboard_message(keyboard::KeyDown{Key::named(KeyKind::Alt)})},
      {message("Keyboard", R"(["KeyDown","Alt"])"),
       keyboard_message(keyboard::KeyDown{Key::named(KeyKind::Alt)}),
       message("Keyboard", R"({"t":"KeyDown","c":"Alt"})")},
      {message("Keyboard", R"({"c":"Alt","t":"KeyDown"})"),
       keyboard_message(keyboard::KeyDown{Key::named(KeyKind::Alt)}),
       message("Keyboard", R"({"t":"KeyDown","c":"Alt"})")},
      {message("KeyboardResponse", R"({"t":"GetKeyState","c":true})"),
       Data{data::KeyboardResponse{keyboard_response::GetKeyState{true}}}},
      {message("KeyboardResponse", R"({"t":"GetKeyState","c":1})"), kRefused},
      {message("KeyboardResponse", R"({"t":"GetKeyState","c":"true"})"), kRefused},
      {message("Mouse", R"({"t":"MoveTo","c":[100,-20]})"), mouse_message(mouse::MoveTo{{100, -20}})},
      {message("Mouse", R"({"t":"MoveTo","c":[-2147483648,2147483647]})"),
       mouse_message(mouse::MoveTo{{INT32_MIN, INT32_MAX}})},
      {message("Mouse", R"({"t":"MoveTo","c":[1,2,3]})"), kRefused},
      {message("Mouse", R"({"t":"MoveTo","c":[1]})"), kRefused},
      {message("Mouse", R"({"t":"MoveTo","c":[1.0,2]})"), kRefused},
      {message("Mouse", R"({"t":"MoveTo","c":[2147483648,0]})"), kRefused},
      {message("Mouse", R"({"t":"MoveRelative","c":[-1,1]})"), mouse_message(mouse::MoveRelative{{-1, 1}})},
      {message("Mouse", R"({"t":"Down","c":"Left"})"), mouse_message(mouse::Down{MouseButtonKind::Left})},
      {message("Mouse", R"({"t":"Up","c":"ScrollRight"})"),
       mouse_message(mouse::Up{MouseButtonKind::ScrollRight})},
      {message("Mouse", R"({"t":"Click","c":"Left"})"), mouse_message(mouse::Click{MouseButtonKind::Left})},
      {message("Mouse", R"({"t":"Down","c":{"Left":null}})"),
       mouse_message(mouse::Down{MouseButtonKind::Left}), message("Mouse", R"({"t":"Down","c":"Left"})")},
      {message("Mouse", R"({"t":"Down","c":{"Left":{}}})"),
       kRefused,
       {},
       mouse_message(mouse::Down{MouseButtonKind::Left})},
      {message("Mouse", R"({"t":"Down","c":"left"})"), kRefused},
      {message("Mouse", R"({"t":"ScrollX","c":5})"), mouse_message(mouse::ScrollX{5})},
      {message("Mouse", R"({"t":"ScrollY","c":-3})"), mouse_message(mouse::ScrollY{-3})},
      {message("Mouse", R"({"t":"Refresh"})"), mouse_message(mouse::Refresh{})},
      {message("Mouse", R"({"t":"Refresh","c":null})"), mouse_message(mouse::Refresh{}),
       message("Mouse", R"({"t":"Refresh"})")},
      {message("Mouse", R"(["Refresh",null])"), mouse_message(mouse::Refresh{}),
       message("Mouse", R"({"t":"Refresh"})")},
      {message("Mouse", R"({"t":"Refresh","c":{}})"), kRefused},
      {message("Mouse", R"({"t":"Refresh","c":0})"), kRefused},
      {message("Mouse", R"(["Refresh"])"), kRefused},
      {message("Mouse", R"([7,null])"), kRefused, {}, mouse_message(mouse::Refresh{})},
      {message("Mouse", R"({"t":{"Refresh":{}}})"), kRefused, {}, mouse_message(mouse::Refresh{})},
      {message("Mouse", R"({"c":null,"t":{"Refresh":{}}})"), kRefused, {}, mouse_message(mouse::Refresh{})},
      {message("Control", R"({"t":"Resolution","c":{"minx":0,"maxx":1919,"miny":0,"maxy":1079}})"),
       Data{data::Control{control::Resolution{0, 1919, 0, 1079}}}},
      {message("Control", R"({"t":"Resolution","c":{"maxy":4,"z":[],"miny":3,"maxx":2,"minx":1}})"),
       Data{data::Control{control::Resolution{1, 2, 3, 4}}},
       message("Control", R"({"t":"Resolution","c":{"minx":1,"maxx":2,"miny":3,"maxy":4}})")},
      {message("Control", R"({"t":"Resolution","c":[0,1919,0,1079]})"), kRefused},
      {message("Control", R"({"t":"Resolution","c":{"minx":0,"minx":0,"maxx":1,"miny":0,"maxy":1}})"),
       kRefused},
      {message("Control", R"({"t":"Resolution","c":{"minx":0,"maxx":1,"miny":0}})"), kRefused},

      // ---- Portable service, privacy mode, whiteboard.
      {message("DataPortableService", R"({"t":"Ping"})"), portable_message(portable::Ping{})},
      {message("DataPortableService", R"({"t":"Pong"})"), portable_message(portable::Pong{})},
      {message("DataPortableService", R"({"t":"AuthToken","c":"tok"})"),
       portable_message(portable::AuthToken{"tok"})},
      {message("DataPortableService", R"({"t":"AuthResult","c":true})"),
       portable_message(portable::AuthResult{true})},
      {message("DataPortableService", R"({"t":"ConnCount","c":null})"),
       portable_message(portable::ConnCount{})},
      {message("DataPortableService", R"({"t":"ConnCount"})"), portable_message(portable::ConnCount{}),
       message("DataPortableService", R"({"t":"ConnCount","c":null})")},
      {message("DataPortableService", R"({"t":"ConnCount","c":5})"),
       portable_message(portable::ConnCount{5u})},
      {message("DataPortableService", R"({"t":"ConnCount","c":-1})"), kRefused},
      {message("DataPortableService", R"({"t":"ConnCount","c":1.5})"), kRefused},
      {message("DataPortableService", R"({"t":"Mouse","c":[[8,1],-2,"u",7,true,false]})"),
       portable_message(portable::Mouse{{Bytes{8, 1}, -2, "u", 7u, true, false}})},
      {message("DataPortableService", R"({"t":"Mouse","c":[[8,1],-2,"u",7,true]})"), kRefused},
      {message("DataPortableService", R"({"t":"Mouse","c":[[8,1],-2,"u",7,true,false,1]})"), kRefused},
      {message("DataPortableService", R"({"t":"Pointer","c":[[],3]})"),
       portable_message(portable::Pointer{{Bytes{}, 3}})},
      {message("DataPortableService", R"({"t":"Pointer","c":[[]]})"), kRefused},
      {message("DataPortableService", R"({"t":"Pointer","c":[[],3,4]})"), kRefused},
      {message("DataPortableService", R"({"t":"Key","c":[1,255]})"),
       portable_message(portable::Key{{1, 255}})},
      {message("DataPortableService", R"({"t":"Key","c":[256]})"), kRefused},
      {message("DataPortableService", R"({"t":"RequestStart"})"), portable_message(portable::RequestStart{})},
      {message("DataPortableService", R"({"t":"WillClose"})"), portable_message(portable::WillClose{})},
      {message("DataPortableService", R"({"t":"CmShowElevation","c":false})"),
       portable_message(portable::CmShowElevation{false})},
      {message("DataPortableService", R"({"t":"ping"})"), kRefused},
      {message("DataPortableService", R"([0,null])"), kRefused, {}, portable_message(portable::Ping{})},
      {message("DataPortableService", R"(["Ping",null])"), portable_message(portable::Ping{}),
       message("DataPortableService", R"({"t":"Ping"})")},
      {message("PrivacyModeState", R"([3,{"t":"OffByPeer"},"abc"])"), privacy(PrivacyModeState::OffByPeer)},
      {message("PrivacyModeState", R"([3,{"t":"OffByPeer","c":null},"abc"])"),
       privacy(PrivacyModeState::OffByPeer), message("PrivacyModeState", R"([3,{"t":"OffByPeer"},"abc"])")},
      {message("PrivacyModeState", R"([3,{"t":"OffSucceeded"},"abc"])"),
       privacy(PrivacyModeState::OffSucceeded)},
      {message("PrivacyModeState", R"([3,["OffUnknown",null],"abc"])"), privacy(PrivacyModeState::OffUnknown),
       message("PrivacyModeState", R"([3,{"t":"OffUnknown"},"abc"])")},
      {message("PrivacyModeState", R"([3,{"t":{"OffByPeer":null}},"abc"])"),
       privacy(PrivacyModeState::OffByPeer), message("PrivacyModeState", R"([3,{"t":"OffByPeer"},"abc"])")},
      {message("PrivacyModeState", R"([3,{"t":{"OffByPeer":{}}},"abc"])"),
       kRefused,
       {},
       privacy(PrivacyModeState::OffByPeer)},
      {message("PrivacyModeState", R"([3,"OffByPeer","abc"])"), kRefused},
      {message("PrivacyModeState", R"([3,{"t":"OffByPeer","c":0},"abc"])"), kRefused},
      {message("PrivacyModeState", R"([3,{"t":"OffByPeer"}])"), kRefused},
      {message("PrivacyModeState", R"([3,{"t":"OffByPeer"},"abc",4])"), kRefused},
      {message(
           "Whiteboard",
           R"(["abc",{"t":"Cursor","c":{"t":"Cursor","x":1.5,"y":0.0,"argb":255,"btns":1,"text":"hi"}}])"),
       whiteboard("abc", custom_event::Cursor{Cursor{1.5f, 0.0f, 255, 1, "hi"}})},
      {message("Whiteboard", R"(["abc",{"t":"Cursor","c":[1,2,3,4,"a"]}])"),
       whiteboard("abc", custom_event::Cursor{Cursor{1.0f, 2.0f, 3, 4, "a"}}),
       message("Whiteboard",
               R"(["abc",{"t":"Cursor","c":{"t":"Cursor","x":1.0,"y":2.0,"argb":3,"btns":4,"text":"a"}}])")},
      {message("Whiteboard", R"(["",{"t":"Cursor","c":{"x":0.1,"y":-2.5e-7,"argb":0,"btns":-1,"text":""}}])"),
       whiteboard("", custom_event::Cursor{Cursor{0.1f, -2.5e-7f, 0, -1, ""}}),
       message("Whiteboard",
               R"(["",{"t":"Cursor","c":{"t":"Cursor","x":0.1,"y":-2.5e-7,"argb":0,"btns":-1,"text":""}}])")},
      {message("Whiteboard", R"(["",{"t":"Cursor","c":{"x":0,"y":0,"argb":0,"btns":0}}])"), kRefused},
      {message("Whiteboard", R"(["",{"t":"Cursor","c":{"x":0,"x":0,"y":0,"argb":0,"btns":0,"text":""}}])"),
       kRefused},
      {message("Whiteboard", R"(["",{"t":"Cursor","c":{"x":0,"y":0,"argb":-1,"btns":0,"text":""}}])"),
       kRefused},
      {message("Whiteboard", R"(["",{"t":"Cursor","c":{"x":null,"y":0,"argb":0,"btns":0,"text":""}}])"),
       kRefused},
      {message("Whiteboard", R"(["",{"t":"Cursor","c":[1,2,3,4,"a",5]}])"), kRefused},
      {message("Whiteboard", R"(["",{"t":"Cursor"}])"), kRefused},
      {message("Whiteboard", R"(["abc",{"t":"Clear"}])"), whiteboard("abc", custom_event::Clear{})},
      {message("Whiteboard", R"(["abc",{"t":"Clear","c":null}])"), whiteboard("abc", custom_event::Clear{}),
       message("Whiteboard", R"(["abc",{"t":"Clear"}])")},
      {message("Whiteboard", R"(["abc",{"t":"Clear","c":{}}])"), kRefused},
      {message("Whiteboard", R"(["abc",{"t":"Exit"}])"), whiteboard("abc", custom_event::Exit{})},
      {message("Whiteboard", R"(["abc"])"), kRefused},

      // ---- Configuration payloads, read leniently.
      {message("SyncConfig", "null"), data::SyncConfig{}},
      {R"({"t":"SyncConfig"})", data::SyncConfig{}, message("SyncConfig", "null")},
      {message("SyncConfig", kDefaultPair), sync()},
      {message("SyncConfig", "[{},{}]"), sync(), message("SyncConfig", kDefaultPair)},
      {message("SyncConfig", "[[],[]]"), sync(), message("SyncConfig", kDefaultPair)},
      {message("SyncConfig", "[]"), kRefused},
      {message("SyncConfig", "[{}]"), kRefused},
      {message("SyncConfig", "[{},{},{}]"), kRefused},
      {message("SyncConfig", "{}"), kRefused},
      {message("SyncConfig", R"([["1","e"],[]])"), sync(config_with([](Config& c) {
         // A configuration record may be given as an array of its members in declaration order,
         // and it may stop early. ["1","e"] fills id and enc_id, and the other five members keep
         // their defaults; the [] beside it leaves the whole settings record at its defaults. Too
         // many elements are not tolerated: the entry after this one gives eight for seven members
         // and is refused.
         c.id = "1";
         // The second array element. Both records are written back as objects whatever form they
         // came in, and since id is no longer empty the expected text names it first.
         c.enc_id = "e";
       })),
       message(
           "SyncConfig",
           R"([{"id":"1","enc_id":"e","password":"","salt":"","key_pair":[[],[]],)"
           R"("key_confirmed":false,"keys_confirmed":{}},{"rendezvous_server":"","nat_type":0,"serial":0,)"
           R"("unlock_pin":"","trusted_devices":"","socks":null,"options":{}}])")},
      {message("SyncConfig", R"([["","","","",[[],[]],false,{},"extra"],[]])"), kRefused},
      {message(
           "SyncConfig",
           R"([{"id":"1","enc_id":"e","password":"p","salt":"s","key_pair":[[1,2],[3]],"key_confirmed":true,)"
           R"("keys_confirmed":{"k":true}},{"rendezvous_server":"r:1","nat_type":-2147483648,"serial":3,)"
           R"("unlock_pin":"0000","trusted_devices":"t","socks":{"proxy":"h","username":"u","password":"w"},)"
           R"("options":{"a":"1"}}])"),
       sync(Config{"1", "e", "p", "s", {{1, 2}, {3}}, true, {{"k", true}}},
            Config2{"r:1", INT32_MIN, 3, "0000", "t", Socks5Server{"h", "u", "w"}, {{"a", "1"}}})},
      {identity(R"({"key_confirmed":1,"password":null,"id":5})"), sync(),
       message("SyncConfig", kDefaultPair)},
      {identity(R"({"id":"a","id":"b"})"), kRefused},
      {identity(R"({"extra":{"deep":[[1],{"x":null}]},"salt":"s"})"),
       sync(config_with([](Config& c) { c.salt = "s"; })),
       message("SyncConfig",
               R"([{"enc_id":"","password":"","salt":"s","key_pair":[[],[]],"key_confirmed":false,)"
               R"("keys_confirmed":{}},{"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"",)"
               R"("trusted_devices":"","socks":null,"options":{}}])")},
      {identity(R"({"key_pair":[[1,2],[3]]})"), sync(config_with([](Config& c) {
         // Both byte lists are present and well formed, so the pair is taken. The entries below
         // show that it is taken whole or not at all: [[1,2]] and [[1,2],"x"] give the default
         // pair, not one with its first half filled in. Where the fault leaves part of the value
         // unread, as with a third list or with 256 in the middle of a list, direct reading
         // refuses the message, while reading from kept content still falls back to the default.
         c.key_pair = {{1, 2}, {3}};
       })),
       message("SyncConfig",
               R"([{"enc_id":"","password":"","salt":"","key_pair":[[1,2],[3]],"key_confirmed":false,)"
               R"("keys_confirmed":{}},{"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"",)"
               R"("trusted_devices":"","socks":null,"options":{}}])")},
      {identity(R"({"key_pair":[[1,2]]})"), sync(), message("SyncConfig", kDefaultPair)},
      {identity(R"({"key_pair":"x"})"), sync(), message("SyncConfig", kDefaultPair)},
      {identity(R"({"key_pair":[[1,2],"x"]})"), sync(), message("SyncConfig", kDefaultPair)},
      {identity(R"({"key_pair":[[1,2],[3],[4]]})"), kRefused, {}, sync()},
      {identity(R"({"key_pair":[[1,256,2],[3]]})"), kRefused, {}, sync()},
      {identity(R"({"key_pair":{}})"), kRefused, {}, sync()},
      {identity(R"({"id":[]})"), kRefused, {}, sync()},
      {identity(R"({"keys_confirmed":{"k":true,"j":0}})"), sync(), message("SyncConfig", kDefaultPair)},
      {identity(R"({"keys_confirmed":{"k":0,"j":true}})"), kRefused, {}, sync()},
      {identity(R"({"key_pair":[[1,2],[3],]})"), kRefused},
      {settings(R"({"nat_type":2147483648})"), sync(), message("SyncConfig", kDefaultPair)},
      {settings(R"({"nat_type":1.5})"), sync(), message("SyncConfig", kDefaultPair)},
      {settings(R"({"nat_type":"3"})"), sync(), message("SyncConfig", kDefaultPair)},
      {settings(R"({"nat_type":{}})"), kRefused, {}, sync()},
      {settings(R"({"socks":"x"})"), kRefused},
      {settings(R"({"socks":5})"), kRefused},
      {settings(R"({"socks":{}})"), sync({}, config2_with([](Config2& c) { c.socks = Socks5Server{}; })),
       message("SyncConfig",
               R"([{"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,)"
               R"("keys_confirmed":{}},{"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"",)"
               R"("trusted_devices":"","socks":{"proxy":"","username":"","password":""},"options":{}}])")},
      {settings(R"({"socks":{"proxy":"a","proxy":"b"}})"), kRefused},
      {settings(R"({"socks":["a","b","c","d"]})"), kRefused},
      {settings(R"({"socks":null})"), sync(), message("SyncConfig", kDefaultPair)},
      {settings(R"({"socks":{"proxy":5,"username":"u"}})"), sync({}, config2_with([](Config2& c) {
                                                                   // Inside socks the members are lenient: proxy has
                                                                   // the wrong form and becomes empty, password is
                                                                   // absent and becomes empty, and username is kept.
                                                                   // The socks member itself is not lenient, so "x" or
                                                                   // 5 in its place refuses the whole message. An empty
                                                                   // object also differs from null: {} gives a server
                                                                   // with three empty strings, null gives no server.
                                                                   c.socks = Socks5Server{"", "u", ""};
                                                                 })),
       message("SyncConfig",
               R"([{"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,)"
               R"("keys_confirmed":{}},{"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"",)"
               R"("trusted_devices":"","socks":{"proxy":"","username":"u","password":""},"options":{}}])")},
      {settings(R"({"options":{"a":"1","a":"2"}})"), sync({}, config2_with([](Config2& c) {
                                                            // In a map a repeated key is accepted and the last
                                                            // value wins, so "a" ends as "2"; a repeated member
                                                            // of a record is refused instead. A value of the
                                                            // wrong form costs the whole map and not just its
                                                            // own key: {"a":"x","b":5} gives empty options,
                                                            // without "a". With the bad value first, as in
                                                            // {"a":5,"b":"x"}, direct reading refuses the
                                                            // message, and just the reading from kept content
                                                            // gives the empty map.
                                                            c.options = {{"a", "2"}};
                                                          })),
       message("SyncConfig",
               R"([{"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,)"
               R"("keys_confirmed":{}},{"rendezvous_server":"","nat_type":0,"serial":0,"unlock_pin":"",)"
               R"("trusted_devices":"","socks":null,"options":{"a":"2"}}])")},
      {settings(R"({"options":{"a":1}})"), sync(), message("SyncConfig", kDefaultPair)},
      {settings(R"({"options":{"a":"x","b":5}})"), sync(), message("SyncConfig", kDefaultPair)},
      {settings(R"({"options":{"a":5,"b":"x"}})"), kRefused, {}, sync()},
      {settings(R"({"options":{"a":[1]}})"), kRefused, {}, sync()},
      {settings(R"(["r",1,2,"pin"])"), sync({}, config2_with([](Config2& c) {
                                              // The array form again, now for the settings record:
                                              // ["r",1,2,"pin"] fills the first four of its seven
                                              // members in declaration order. Reordering the
                                              // members of the record would change the meaning of
                                              // such a text without any name to give it away, and
                                              // this entry would then fail.
                                              c.rendezvous_server = "r";
                                              // A plain 32-bit integer in range. As a member of
                                              // this record nat_type is lenient, so 2147483648,
                                              // 1.5 and "3" in the entries above give 0, whereas
                                              // the NatType message refuses 2147483648. The object
                                              // {} is the exception: it is refused when read
                                              // directly and gives 0 from kept content.
                                              c.nat_type = 1;
                                              // Serial comes third, between nat_type and
                                              // unlock_pin; distinct values in the text make a
                                              // swap of the two numbers show up in the comparison.
                                              c.serial = 2;
                                              // The last element given. The three members after it
                                              // are expected at their defaults, which the written
                                              // text shows as an empty trusted_devices, null for
                                              // socks and {} for options.
                                              c.unlock_pin = "pin";
                                            })),
       message("SyncConfig",
               R"([{"enc_id":"","password":"","salt":"","key_pair":[[],[]],"key_confirmed":false,)"
               R"("keys_confirmed":{}},{"rendezvous_server":"r","nat_type":1,"serial":2,"unlock_pin":"pin",)"
               R"("trusted_devices":"","socks":null,"options":{}}])")},
  };

  // Every key and button name at its index, spelled as peers write them: the
  // service's key tables are indexed in this order.
  static constexpr std::string_view kKeys[] = {
      "Alt",        "Backspace",    "CapsLock", "Command", "Control",  "Delete",  "DownArrow",
      "End",        "Escape",       "F1",       "F10",     "F11",      "F12",     "F2",
      "F3",         "F4",           "F5",       "F6",      "F7",       "F8",      "F9",
      "Home",       "LeftArrow",    "Meta",     "Option",  "PageDown", "PageUp",  "Return",
      "RightArrow", "Shift",        "Space",    "Super",   "Tab",      "UpArrow", "Windows",
      "Numpad0",    "Numpad1",      "Numpad2",  "Numpad3", "Numpad4",  "Numpad5", "Numpad6",
      "Numpad7",    "Numpad8",      "Numpad9",  "Cancel",  "Clear",    "Pause",   "Kana",
      "Hangul",     "Junja",        "Final",    "Hanja",   "Kanji",    "Convert", "Select",
      "Print",      "Execute",      "Snapshot", "Insert",  "Help",     "Sleep",   "Separator",
      "VolumeUp",   "VolumeDown",   "Mute",     "Scroll",  "NumLock",  "RWin",    "Apps",
      "Multiply",   "Add",          "Subtract", "Decimal", "Divide",   "Equals",  "NumpadEnter",
      "RightShift", "RightControl", "RightAlt"};
  // The position of a name is the number that the loop below casts to KeyKind, so a dropped or
  // doubled name would shift the ones after it; this stops the build when the count is off. It
  // cannot see two names swapped, which shows up in the entries instead. The order is not numeric
  // for the function keys: F1 is at 9, F10 at 10, F11 at 11, F12 at 12 and F2 at 13. Layout and
  // Raw are not in the list because they carry a value.
  static_assert(std::size(kKeys) == 80);
  // Covers indices 0 to 79, Alt to RightAlt, so that each listed name is read and written at least
  // once; the hand-written entries above use only a few of them.
  for (std::size_t k = 0; k < std::size(kKeys); ++k) {
    // The raw literal ends with the opening quote of the name, and the last piece closes the
    // string and the object. For k = 29 the text is
    // {"t":"Keyboard","c":{"t":"KeyDown","c":"Shift"}} and the expected key is the one numbered
    // 29. Giving no third value means that the name must also be written back exactly as it was
    // read.
    cases.push_back({message("Keyboard", R"({"t":"KeyDown","c":")" + std::string(kKeys[k]) + "\"}"),
                     keyboard_message(keyboard::KeyDown{Key::named(static_cast<KeyKind>(k))})});
  }
  cases.push_back({message("Keyboard", R"({"t":"KeyDown","c":{"Layout":null}})"), kRefused});
  // The same for Raw, which wants a number: null must not pass as 0.
  cases.push_back({message("Keyboard", R"({"t":"KeyDown","c":{"Raw":null}})"), kRefused});
  // As with the keys, the position of a name is the number of its MouseButtonKind, from Left at 0
  // to ScrollRight at 8. A new button has to be added here at the position it has in the
  // enumeration.
  static constexpr std::string_view kButtons[] = {
      "Left", "Middle", "Right", "Back", "Forward", "ScrollUp", "ScrollDown", "ScrollLeft", "ScrollRight"};
  // The bound comes from the array, so a name appended to it is covered without touching the loop.
  for (std::size_t k = 0; k < std::size(kButtons); ++k) {
    // Click stands for the three requests that carry a button; Down and Up are covered by
    // hand-written entries above. For k = 5 the text holds "ScrollUp" and the expected button is
    // the one numbered 5.
    cases.push_back({message("Mouse", R"({"t":"Click","c":")" + std::string(kButtons[k]) + "\"}"),
                     mouse_message(mouse::Click{static_cast<MouseButtonKind>(k)})});
  }

  // Nesting: 127 levels of arrays and objects, the message's own object counted,
  // are read and 128 refused where the content is kept before its tag is known; a
  // foreign member that is only read over has no limit.
  const auto deep = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The outer optional is set and the inner one is empty, which states that the outcome for kept
  // content differs and is a refusal. The in_place form is needed: built from nullopt alone, the
  // outer optional would be empty and would state no separate outcome.
  const auto refused_when_kept = std::optional<std::optional<Data>>(std::in_place, std::nullopt);
  // The message's object is level 1 and the ChatMessage object level 2, so 125 arrays below them
  // reach level 127, the deepest that may be kept. Direct reading and reading from kept content
  // agree, and no fourth value is given. The unknown "x" is dropped, so the written text holds
  // "text" alone.
  cases.push_back({message("ChatMessage", R"({"text":"hi","x":)" + deep(125) + "}"), data::ChatMessage{"hi"},
                   message("ChatMessage", R"({"text":"hi"})")});
  // One array more: 2 + 126 is 128 levels. With the tag known first, "x" is merely read over and
  // the message still arrives; with the content kept before its tag, the same text is refused.
  // Together with the entry above this fixes the limit from both sides.
  cases.push_back({message("ChatMessage", R"({"text":"hi","x":)" + deep(126) + "}"), data::ChatMessage{"hi"},
                   message("ChatMessage", R"({"text":"hi"})"), refused_when_kept});
  // Far past the limit, to show that reading over a foreign member has no limit of its own and
  // does not just have a somewhat higher one.
  cases.push_back({message("ChatMessage", R"({"text":"hi","x":)" + deep(5000) + "}"), data::ChatMessage{"hi"},
                   message("ChatMessage", R"({"text":"hi"})"), refused_when_kept});
  // Used both in the input and in the expected text of the next entry, so the members must stand
  // in the order in which they are written and without spaces.
  const std::string resolution = R"("minx":0,"maxx":1,"miny":0,"maxy":1)";
  // Inside Control the content stands before its tag, so it is kept even though the outer tag is
  // already known. The levels are the message's object, the Control object and the Resolution
  // object, 3 in all, and 124 arrays bring them to 127, which is still read.
  cases.push_back(
      {message("Control", R"({"c":{"x":)" + deep(124) + "," + resolution + R"(},"t":"Resolution"})"),
       Data{data::Control{control::Resolution{0, 1, 0, 1}}},
       message("Control", R"({"t":"Resolution","c":{)" + resolution + "}}")});
  // With 125 arrays the depth is 3 + 125 = 128, and the text is refused. No fourth value is
  // needed, because the inner content comes before its tag here and has to be kept in any case.
  cases.push_back(
      {message("Control", R"({"c":{"x":)" + deep(125) + "," + resolution + R"(},"t":"Resolution"})"),
       kRefused});
  // Position 1 is just after the opening brace, so the text becomes
  // {"x":[[...]],"t":"Theme","c":"a"}. The deep value is a foreign member of the envelope itself,
  // not part of the content, and is read over in place. That is why 3000 levels pass here with no
  // separate outcome for kept content, unlike the ChatMessage entries whose "x" lies inside the
  // content.
  cases.push_back({message("Theme", R"("a")").insert(1, R"("x":)" + deep(3000) + ","), data::Theme{"a"},
                   message("Theme", R"("a")")});
  return cases;
}

}  // namespace

// Gives callers a reference to one shared table instead of a copy, so the expected values, some
// with long nested texts, are built once. Callers cannot change it, and since the vector never
// grows after construction, references to its entries stay valid as long as the table does.
const std::vector<GoldenCase>& golden_cases() {
  // Built when control first reaches this line, and C++ makes other threads that arrive during the
  // construction wait for it. The delay matters for order: make_cases reads kLoginMembers and
  // kDefaultPair, which are constructed at start-up, so a call from another file's static
  // initialiser could come too early.
  static const std::vector<GoldenCase> cases = make_cases();
  // The table lives until static objects are destroyed at exit, so the reference must not be used
  // in destructors that run after that.
  return cases;
}

}  // namespace libvelmoran::ipc::testing
