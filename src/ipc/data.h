// The IPC messages: `Data` and the message types nested in it, as plain values.
//
// Each tagged union is declared by one list below; a variant's index is its place
// in the list, and the readers and the writer take names, content kinds and order
// from that list alone. Adding a variant is one line there (and, for a record, its
// struct with its member list in record traits). A variant struct holds its
// content in `c`; a record variant is the record itself; a unit variant is empty.
//
// Wire form (see message.h for reading and writing): {"t":"Name","c":content}.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include <input_keys/key.h>
#include <libvelmoran/ipc/record.h>
#include <vumo_common/config/records.h>

namespace libvelmoran::ipc {

// A byte string, written as an array of numbers and read only from one.
using Bytes = std::vector<std::uint8_t>;
// A byte string that is also read from a JSON string (its UTF-8 bytes).
struct ByteBuf {
  // A struct and not a second alias: an alias would be the same type as Bytes, and codecs are
  // chosen by type, so the string form could not be limited to this one.
  Bytes bytes;
  bool operator==(const ByteBuf&) const = default;
};

using Socks5Server = vumo_common::config::Socks5Server;

// Members of a record by their place in its declaration order: those a reader
// found in a form that fits, the others having taken their defaults.
using MemberSet = std::bitset<8>;

// The configuration pair of SyncConfig: the identity record, then the settings.
// A pair read from a message also tells which members of each record the
// sender gave; a pair made here counts every member as given. Equality looks
// at the records only.
struct ConfigPair : std::pair<vumo_common::config::Config, vumo_common::config::Config2> {
  using pair::pair;
  // Bit i stands for field i in the record's traits, so bit 0 is id and bit 1 is enc_id. set()
  // turns on all eight bits although the record lists seven members, so a pair read from a message
  // never equals this full set; test single bits instead of all().
  MemberSet identity_given = MemberSet().set();
  // The same scheme for the settings: bit 0 is rendezvous_server, bit 5 socks and bit 6 options.
  // Reordering the field list in the traits changes the meaning of the bits.
  MemberSet settings_given = MemberSet().set();
  // Leaving out the member sets lets a pair made here equal the same pair after a round trip,
  // where bit 7 is clear.
  bool operator==(const ConfigPair& other) const { return first == other.first && second == other.second; }
};

// Outcome of a file read: "Ok" with the bytes or "Err" with the reason.
using FileReadResult = tl::expected<Bytes, std::string>;

namespace detail {
// The primary template stays undefined, so a list that does not begin with void fails to compile.
template <class... T>
struct VariantOf;
// The void takes up the comma that every expanded alternative starts with: void , Clear , Exit
// becomes std::variant<Clear, Exit>.
template <class... T>
struct VariantOf<void, T...> {
  using type = std::variant<T...>;
};
}  // namespace detail

// Union names, for the readers and the writer; specialised next to every union.
template <class Union>
struct UnionNames;

}  // namespace libvelmoran::ipc

// Helpers that expand a variant list (U: unit, V: value of a type, R: a record
// struct declared by hand) into structs, the std::variant and the name table.
#define GLIM_IPC_UNIT_STRUCT(Name)                \
  struct Name {                                   \
    bool operator==(const Name&) const = default; \
  };
// The type is variadic because the preprocessor splits std::pair<std::string, std::string> at its
// comma; __VA_ARGS__ joins the pieces again. The braces after c give numbers and booleans zero and
// false instead of an indeterminate value.
#define GLIM_IPC_VALUE_STRUCT(Name, ...)          \
  struct Name {                                   \
    __VA_ARGS__ c{};                              \
    bool operator==(const Name&) const = default; \
  };
// Records produce nothing in the struct pass, so their structs have to be declared by hand, in the
// same namespace and before the union is expanded.
#define GLIM_IPC_NOTHING(...)
// The comma stands in front of the name and not after it, because a template argument list, unlike
// a braced list, may not end in one.
#define GLIM_IPC_ALTERNATIVE(Name, ...) , Name
// The struct name itself becomes the text under "t", so renaming a variant's struct changes the
// wire format.
#define GLIM_IPC_NAME(Name, ...) #Name,
// Declares in the current namespace the structs, `Variants` and `kNames`.
#define GLIM_IPC_UNION(LIST)                                                                \
  LIST(GLIM_IPC_UNIT_STRUCT, GLIM_IPC_VALUE_STRUCT, GLIM_IPC_NOTHING)                       \
  using Variants = ::libvelmoran::ipc::detail::VariantOf<void LIST(                         \
      GLIM_IPC_ALTERNATIVE, GLIM_IPC_ALTERNATIVE, GLIM_IPC_ALTERNATIVE)>::type;             \
  inline constexpr auto kNames =                                                            \
      std::to_array<std::string_view>({LIST(GLIM_IPC_NAME, GLIM_IPC_NAME, GLIM_IPC_NAME)}); \
  static_assert(kNames.size() == std::variant_size_v<Variants>);

// This specialisation is what makes a std::variant a union for the codecs; a variant without one
// has no reader or writer. The names are taken by reference from the table in the union's own
// namespace.
#define GLIM_IPC_UNION_NAMES(Type, ns)               \
  template <>                                        \
  struct UnionNames<Type> {                          \
    static constexpr const auto& names = ns::kNames; \
  };

// The order of the arguments is the order of writing and the position in the array form, whatever
// the order in the struct. A struct member that is not listed is neither written nor read, and its
// name in a message is skipped as unknown.
#define GLIM_IPC_RECORD(Type, ...)                          \
  template <>                                               \
  struct RecordTraits<Type> : RecordDefaults {              \
    using Self = Type;                                      \
    static constexpr auto fields = std::tuple{__VA_ARGS__}; \
  };

namespace libvelmoran::ipc {

// ---- Externally tagged enumerations: a bare name, or {"Name":content}.

// Keys, by the names and order of the injector's vocabulary.
using Key = ::input_keys::Key;
using KeyKind = ::input_keys::KeyKind;
using ::input_keys::kKeyNames;

// An enumerator's value is its index in kMouseButtonNames: Right is 2 and the entry at 2 is
// "Right". The codec casts between the two directly, so a new button has to go into both lists at
// the same place.
enum class MouseButtonKind : std::uint8_t {
  Left,
  Middle,
  Right,
  Back,
  Forward,
  ScrollUp,
  ScrollDown,
  ScrollLeft,
  ScrollRight
};
inline constexpr auto kMouseButtonNames = std::to_array<std::string_view>(
    {"Left", "Middle", "Right", "Back", "Forward", "ScrollUp", "ScrollDown", "ScrollLeft", "ScrollRight"});

// Tied to its name table by position, like the mouse buttons: Check is 0 and Consume is 1.
enum class SwitchSidesAction : std::uint8_t { Check, Consume };
// Written as a bare string such as "Check"; the reader also takes {"Check":null}.
inline constexpr auto kSwitchSidesActionNames = std::to_array<std::string_view>({"Check", "Consume"});

// ---- A union of unit variants under the "t"/"c" envelope.

enum class PrivacyModeState : std::uint8_t { OffSucceeded, OffByPeer, OffUnknown };
// Also indexed by enumerator value, but the wire form differs from the two enumerations above: a
// state travels as {"t":"OffByPeer"}, without a "c".
inline constexpr auto kPrivacyModeStateNames =
    std::to_array<std::string_view>({"OffSucceeded", "OffByPeer", "OffUnknown"});

// ---- Records.

struct Cursor {
  // Inside the codec namespace the plain name Cursor means json::Cursor, the reader, and not this
  // record, which is handled there as a template argument.
  float x = 0;
  float y = 0;
  // Unsigned, so the codec accepts 0 to 4294967295 and turns a negative number down.
  std::uint32_t argb = 0;
  std::int32_t btns = 0;
  std::string text;
  bool operator==(const Cursor&) const = default;
};

// ---- FS: file-system requests.

namespace fs {

// The initialisers in these records matter because the codec starts every read from a
// value-initialised record and fills it member by member.
struct ReadEmptyDirs {
  std::string dir;
  bool include_hidden = false;
  bool operator==(const ReadEmptyDirs&) const = default;
};
// Has the same members as ReadEmptyDirs, so only the name under "t" tells the two requests apart.
// They must remain separate types for the variant to name them apart.
struct ReadDir {
  std::string dir;
  bool include_hidden = false;
  bool operator==(const ReadDir&) const = default;
};
// The default of recursive serves records made in code. In a message the member has to be present,
// since this record's traits do not allow missing ones.
struct RemoveDir {
  std::string path;
  std::int32_t id = 0;
  bool recursive = false;
  bool operator==(const RemoveDir&) const = default;
};
struct RemoveFile {
  std::string path;
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool operator==(const RemoveFile&) const = default;
};
struct CreateDir {
  std::string path;
  std::int32_t id = 0;
  bool operator==(const CreateDir&) const = default;
};
struct NewWrite {
  std::string path;
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // Each entry is an array of exactly two elements on the wire, for example
  // [["a.txt",12],["b.txt",0]]; a third element in an entry fails the whole message.
  std::vector<std::pair<std::string, std::uint64_t>> files;  // name and size
  bool overwrite_detection = false;
  // Carried as a number of its own. The codec does not compare it with the sizes in files, so code
  // that needs them to agree must check that itself.
  std::uint64_t total_size = 0;
  std::int32_t conn_id = 0;
  bool operator==(const NewWrite&) const = default;
};
// Even with a single member a record keeps its object form, so the content is {"id":3} and not a
// bare 3.
struct CancelWrite {
  std::int32_t id = 0;
  bool operator==(const CancelWrite&) const = default;
};
struct WriteBlock {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // ByteBuf and not Bytes, so a block is also accepted as a JSON string, whose UTF-8 bytes are
  // then the data. It is written as bytes in either case.
  ByteBuf data;
  // Only a mark for the receiver: the codec passes the bytes of data on unchanged whatever it
  // says.
  bool compressed = false;
  bool operator==(const WriteBlock&) const = default;
};
struct WriteDone {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool operator==(const WriteDone&) const = default;
};
struct WriteError {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // A string of its own next to the ids. An empty one is still written as "", since this member is
  // not set to be omitted.
  std::string err;
  bool operator==(const WriteError&) const = default;
};
struct WriteOffset {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // Unsigned 32-bit, so a larger or negative offset fails the read instead of wrapping round.
  std::uint32_t offset_blk = 0;
  bool operator==(const WriteOffset&) const = default;
};
struct CheckDigest {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // The full 64-bit range is kept on reading: integers are checked as magnitude and sign and do
  // not pass through a floating-point number.
  std::uint64_t file_size = 0;
  std::uint64_t last_modified = 0;
  bool is_upload = false;
  bool is_resume = false;
  bool operator==(const CheckDigest&) const = default;
};
// The id comes before the path here, the reverse of RemoveDir. That affects only the order of the
// written text, as the object form is read by name.
struct Rename {
  std::int32_t id = 0;
  std::string path;
  std::string new_name;
  bool operator==(const Rename&) const = default;
};
struct ReadFile {
  std::string path;
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool include_hidden = false;
  std::int32_t conn_id = 0;
  // Last here but ahead of total_size and conn_id in NewWrite; nothing relies on the two records
  // having a common layout.
  bool overwrite_detection = false;
  bool operator==(const ReadFile&) const = default;
};
struct CancelRead {
  std::int32_t id = 0;
  std::int32_t conn_id = 0;
  bool operator==(const CancelRead&) const = default;
};
// A record with named members, unlike SendConfirm in the list below, whose content is a plain
// array of bytes.
struct SendConfirmForRead {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // skip and offset_blk both travel every time. The codec ties no rule to the pair, so a message
  // may have skip set together with a non-zero offset.
  bool skip = false;
  std::uint32_t offset_blk = 0;
  std::int32_t conn_id = 0;
  bool operator==(const SendConfirmForRead&) const = default;
};
struct ReadAllFiles {
  std::string path;
  std::int32_t id = 0;
  bool include_hidden = false;
  std::int32_t conn_id = 0;
  bool operator==(const ReadAllFiles&) const = default;
};

// Positions count from 0, so ReadEmptyDirs is 0, SendConfirm is 12 and ReadAllFiles is 17. In kept
// values the array form accepts these numbers in place of names, so inserting an entry in the
// middle shifts the meaning of the later ones, while adding at the end does not.
#define GLIM_IPC_FS_VARIANTS(U, V, R)       \
  R(ReadEmptyDirs)                          \
  R(ReadDir)                                \
  R(RemoveDir)                              \
  R(RemoveFile)                             \
  R(CreateDir)                              \
  R(NewWrite)                               \
  R(CancelWrite)                            \
  R(WriteBlock)                             \
  R(WriteDone)                              \
  R(WriteError)                             \
  R(WriteOffset)                            \
  R(CheckDigest)                            \
  V(SendConfirm, ::libvelmoran::ipc::Bytes) \
  R(Rename)                                 \
  R(ReadFile)                               \
  R(CancelRead)                             \
  R(SendConfirmForRead)                     \
  R(ReadAllFiles)
// Must follow the record structs above, which the list mentions by name only. It adds the struct
// SendConfirm, the variant type and the name table to this namespace.
GLIM_IPC_UNION(GLIM_IPC_FS_VARIANTS)

}  // namespace fs
using FS = fs::Variants;

// ---- Input messages.

namespace keyboard {
// The four key variants carry the same type, so the alternative alone says which event is meant;
// reading the content takes a second step through the member c. Types are written with their full
// path because structs declared by these lists can hide outer names.
#define GLIM_IPC_KEYBOARD_VARIANTS(U, V, R) \
  V(Sequence, std::string)                  \
  V(KeyDown, ::libvelmoran::ipc::Key)       \
  V(KeyUp, ::libvelmoran::ipc::Key)         \
  V(KeyClick, ::libvelmoran::ipc::Key)      \
  V(GetKeyState, ::libvelmoran::ipc::Key)
// Each union gets a namespace of its own, since every expansion declares Variants and kNames, and
// names such as GetKeyState occur in more than one list.
GLIM_IPC_UNION(GLIM_IPC_KEYBOARD_VARIANTS)
}  // namespace keyboard
using DataKeyboard = keyboard::Variants;

namespace keyboard_response {
// A union of one still uses the envelope: {"t":"GetKeyState","c":true}. Here GetKeyState holds a
// bool, while the struct of that name in the keyboard namespace holds a key.
#define GLIM_IPC_KEYBOARD_RESPONSE_VARIANTS(U, V, R) V(GetKeyState, bool)
GLIM_IPC_UNION(GLIM_IPC_KEYBOARD_RESPONSE_VARIANTS)
}  // namespace keyboard_response
using DataKeyboardResponse = keyboard_response::Variants;

namespace mouse {
// The pairs are arrays of two integers, as in {"t":"MoveTo","c":[10,-20]}, and the button is a
// bare name, as in {"t":"Down","c":"Left"}. Refresh has no content and is just {"t":"Refresh"}.
#define GLIM_IPC_MOUSE_VARIANTS(U, V, R)                 \
  V(MoveTo, std::pair<std::int32_t, std::int32_t>)       \
  V(MoveRelative, std::pair<std::int32_t, std::int32_t>) \
  V(Down, ::libvelmoran::ipc::MouseButtonKind)           \
  V(Up, ::libvelmoran::ipc::MouseButtonKind)             \
  V(Click, ::libvelmoran::ipc::MouseButtonKind)          \
  V(ScrollX, std::int32_t)                               \
  V(ScrollY, std::int32_t)                               \
  U(Refresh)
GLIM_IPC_UNION(GLIM_IPC_MOUSE_VARIANTS)
}  // namespace mouse
using DataMouse = mouse::Variants;

namespace control {
// The limits are grouped by axis, first both for x and then both for y. The codec does not require
// a minimum to be below its maximum.
struct Resolution {
  std::int32_t minx = 0;
  std::int32_t maxx = 0;
  std::int32_t miny = 0;
  std::int32_t maxy = 0;
  bool operator==(const Resolution&) const = default;
};
// The record is the alternative itself, so its members are reached without a c in between, and "c"
// holds an object with the four limits.
#define GLIM_IPC_CONTROL_VARIANTS(U, V, R) R(Resolution)
GLIM_IPC_UNION(GLIM_IPC_CONTROL_VARIANTS)
}  // namespace control
using DataControl = control::Variants;

// ---- Portable service and whiteboard.

namespace portable {
// This list declares a struct Key, which inside the namespace hides the outer Key; its content is
// a plain byte array. The six parts of Mouse are read strictly by position and must all be there,
// while ConnCount may have null or no "c" at all.
#define GLIM_IPC_PORTABLE_VARIANTS(U, V, R)                                                             \
  U(Ping)                                                                                               \
  U(Pong)                                                                                               \
  V(AuthToken, std::string)                                                                             \
  V(AuthResult, bool)                                                                                   \
  V(ConnCount, std::optional<std::uint64_t>)                                                            \
  V(Mouse, std::tuple<::libvelmoran::ipc::Bytes, std::int32_t, std::string, std::uint32_t, bool, bool>) \
  V(Pointer, std::pair<::libvelmoran::ipc::Bytes, std::int32_t>)                                        \
  V(Key, ::libvelmoran::ipc::Bytes)                                                                     \
  U(RequestStart)                                                                                       \
  U(WillClose)                                                                                          \
  V(CmShowElevation, bool)
GLIM_IPC_UNION(GLIM_IPC_PORTABLE_VARIANTS)
}  // namespace portable
using DataPortableService = portable::Variants;

namespace custom_event {
// The alternative Cursor is a wrapper whose c is the record Cursor declared further up, hence the
// full path. Because that record writes a tag of its own, the text is nested:
// {"t":"Cursor","c":{"t":"Cursor","x":0, and so on.
#define GLIM_IPC_CUSTOM_EVENT_VARIANTS(U, V, R) \
  V(Cursor, ::libvelmoran::ipc::Cursor)         \
  U(Clear)                                      \
  U(Exit)
GLIM_IPC_UNION(GLIM_IPC_CUSTOM_EVENT_VARIANTS)
}  // namespace custom_event
using CustomEvent = custom_event::Variants;

// ---- Data.

namespace data {

// With nineteen members this record is too large for a MemberSet, so its codec cannot report which
// of them were given. It does not need to: each one must be present, or the read fails.
struct Login {
  std::int32_t id = 0;
  bool is_file_transfer = false;
  bool is_view_camera = false;
  bool is_terminal = false;
  std::string peer_id;
  std::string name;
  std::string avatar;
  // This flag and the other booleans of the record start as false, so a Login made in code has
  // nothing switched on until it is set.
  bool authorized = false;
  std::string port_forward;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool file_transfer_enabled = false;
  bool restart = false;
  bool recording = false;
  bool block_input = false;
  bool privacy_mode = false;
  bool from_switch = false;
  bool operator==(const Login&) const = default;
};
// Being a record, its content is {"text":"hi"}. Theme, a string value variant, has the bare string
// as its content instead.
struct ChatMessage {
  std::string text;
  bool operator==(const ChatMessage&) const = default;
};
struct SwitchPermission {
  std::string name;
  bool enabled = false;
  bool operator==(const SwitchPermission&) const = default;
};
struct ReadJobInitResult {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  bool include_hidden = false;
  std::int32_t conn_id = 0;
  // A default-constructed tl::expected holds a value, so a fresh record looks like a successful
  // read of zero bytes until a result is stored.
  FileReadResult result;
  bool operator==(const ReadJobInitResult&) const = default;
};
struct FileBlockFromCM {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // Since the member list leaves it out, a block member in a message is skipped as unknown.
  // Equality still compares it, so a record with bytes in it does not equal its copy after a round
  // trip.
  Bytes block;  // travels between other processes; never written, read back empty
  bool compressed = false;
  std::int32_t conn_id = 0;
  bool operator==(const FileBlockFromCM&) const = default;
};
struct FileReadDone {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::int32_t conn_id = 0;
  bool operator==(const FileReadDone&) const = default;
};
// Carries the same ids as FileReadDone plus the reason, as a separate variant and not as an error
// member that might be empty.
struct FileReadError {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  std::string err;
  std::int32_t conn_id = 0;
  bool operator==(const FileReadError&) const = default;
};
struct FileDigestFromCM {
  std::int32_t id = 0;
  std::int32_t file_num = 0;
  // The time comes before the size here and after it in fs::CheckDigest. Reading by name is
  // unaffected, but positional initialisation in code would swap two values of the same type
  // without a warning.
  std::uint64_t last_modified = 0;
  std::uint64_t file_size = 0;
  bool is_resume = false;
  std::int32_t conn_id = 0;
  bool operator==(const FileDigestFromCM&) const = default;
};
struct AllFilesResult {
  std::int32_t id = 0;
  std::int32_t conn_id = 0;
  std::string path;
  // Either the bytes or an error text, under one member with "Ok" or "Err" as its single inner
  // name. As above, the default is an empty success.
  FileReadResult result;
  bool operator==(const AllFilesResult&) const = default;
};

// The list is expanded once for the structs, once for the variant and once for the names, which
// keeps all three in the same order. Variants such as FS and PrivacyModeState share their name
// with an outer type, which only the full path still reaches. For an optional content, null and a
// missing "c" both read as empty, and empty is written as null.
#define GLIM_IPC_DATA_VARIANTS(U, V, R)                                                               \
  R(Login)                                                                                            \
  R(ChatMessage)                                                                                      \
  R(SwitchPermission)                                                                                 \
  V(SystemInfo, std::optional<std::string>)                                                           \
  V(ClickTime, std::int64_t)                                                                          \
  V(MouseMoveTime, std::int64_t)                                                                      \
  U(Authorize)                                                                                        \
  U(Close)                                                                                            \
  V(UserSid, std::optional<std::uint32_t>)                                                            \
  V(OnlineStatus, std::optional<std::pair<std::int64_t, bool>>)                                       \
  V(Config, std::pair<std::string, std::optional<std::string>>) /* a setting's name and value */      \
  V(Options, std::optional<std::map<std::string, std::string>>)                                       \
  V(NatType, std::optional<std::int32_t>)                                                             \
  V(ConfirmedKey, std::optional<std::pair<::libvelmoran::ipc::Bytes, ::libvelmoran::ipc::Bytes>>)     \
  V(RawMessage, ::libvelmoran::ipc::Bytes)                                                            \
  V(Socks, std::optional<::libvelmoran::ipc::Socks5Server>)                                           \
  V(FS, ::libvelmoran::ipc::FS)                                                                       \
  U(Test)                                                                                             \
  V(SyncConfig, std::optional<::libvelmoran::ipc::ConfigPair>)                                        \
  V(ClipboardFileEnabled, bool)                                                                       \
  V(PrivacyModeState, std::tuple<std::int32_t, ::libvelmoran::ipc::PrivacyModeState, std::string>)    \
  U(TestRendezvousServer)                                                                             \
  U(Deployed)                                                                                         \
  V(Keyboard, ::libvelmoran::ipc::DataKeyboard)                                                       \
  V(KeyboardResponse, ::libvelmoran::ipc::DataKeyboardResponse)                                       \
  V(Mouse, ::libvelmoran::ipc::DataMouse)                                                             \
  V(Control, ::libvelmoran::ipc::DataControl)                                                         \
  V(Theme, std::string)                                                                               \
  V(Language, std::string)                                                                            \
  U(Empty)                                                                                            \
  U(Disconnected)                                                                                     \
  V(DataPortableService, ::libvelmoran::ipc::DataPortableService)                                     \
  V(SwitchSidesRequest, std::string)                                                                  \
  V(SwitchSidesUuid,                                                                                  \
    std::tuple<std::string, std::string, ::libvelmoran::ipc::SwitchSidesAction, std::optional<bool>>) \
  U(SwitchSidesBack)                                                                                  \
  V(UrlLink, std::string)                                                                             \
  U(VoiceCallIncoming)                                                                                \
  U(StartVoiceCall)                                                                                   \
  V(VoiceCallResponse, bool)                                                                          \
  V(CloseVoiceCall, std::string)                                                                      \
  V(FileTransferLog, std::pair<std::string, std::string>)                                             \
  V(CmErr, std::string)                                                                               \
  R(ReadJobInitResult)                                                                                \
  R(FileBlockFromCM)                                                                                  \
  R(FileReadDone)                                                                                     \
  R(FileReadError)                                                                                    \
  R(FileDigestFromCM)                                                                                 \
  R(AllFilesResult)                                                                                   \
  U(CheckHwcodec)                                                                                     \
  V(VideoConnCount, std::optional<std::uint64_t>)                                                     \
  V(WaylandScreencastRestoreToken, std::pair<std::string, std::string>)                               \
  V(HwCodecConfig, std::optional<std::string>)                                                        \
  V(RemoveTrustedDevices, std::vector<::libvelmoran::ipc::ByteBuf>)                                   \
  U(ClearTrustedDevices)                                                                              \
  V(InstallOption, std::optional<std::pair<std::string, std::string>>)                                \
  V(ControllingSessionCount, std::uint64_t)                                                           \
  V(SocksWs, std::optional<std::pair<std::optional<::libvelmoran::ipc::Socks5Server>, std::string>>)  \
  V(HasNoActiveConns, std::optional<bool>)                                                            \
  V(Whiteboard, std::pair<std::string, ::libvelmoran::ipc::CustomEvent>)                              \
  V(ControlPermissionsRemoteModify, std::optional<bool>)
// Value variants wrap their content, so a theme is std::get<data::Theme>(d).c, while a record
// variant such as data::Login is used directly.
GLIM_IPC_UNION(GLIM_IPC_DATA_VARIANTS)

}  // namespace data

// The one IPC message type.
using Data = data::Variants;
// Pins the length of the list. The check inside GLIM_IPC_UNION cannot notice a lost or extra
// entry, as it compares two expansions of the same list; a deliberate change has to update this
// number too.
static_assert(std::variant_size_v<Data> == 60);

// These stand here, and not beside each list, because a specialisation must be declared in a
// namespace enclosing UnionNames, and each needs both the alias and the name table of its union.
GLIM_IPC_UNION_NAMES(FS, fs)
GLIM_IPC_UNION_NAMES(DataKeyboard, keyboard)
GLIM_IPC_UNION_NAMES(DataKeyboardResponse, keyboard_response)
GLIM_IPC_UNION_NAMES(DataMouse, mouse)
GLIM_IPC_UNION_NAMES(DataControl, control)
GLIM_IPC_UNION_NAMES(DataPortableService, portable)
GLIM_IPC_UNION_NAMES(CustomEvent, custom_event)
GLIM_IPC_UNION_NAMES(Data, data)

// ---- Member lists of every record, in the order the writer emits them.

GLIM_IPC_RECORD(fs::ReadEmptyDirs, GLIM_IPC_FIELD(dir), GLIM_IPC_FIELD(include_hidden))
GLIM_IPC_RECORD(fs::ReadDir, GLIM_IPC_FIELD(dir), GLIM_IPC_FIELD(include_hidden))
GLIM_IPC_RECORD(fs::RemoveDir, GLIM_IPC_FIELD(path), GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(recursive))
GLIM_IPC_RECORD(fs::RemoveFile, GLIM_IPC_FIELD(path), GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(file_num))
GLIM_IPC_RECORD(fs::CreateDir, GLIM_IPC_FIELD(path), GLIM_IPC_FIELD(id))
GLIM_IPC_RECORD(fs::NewWrite, GLIM_IPC_FIELD(path), GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(file_num),
                GLIM_IPC_FIELD(files), GLIM_IPC_FIELD(overwrite_detection), GLIM_IPC_FIELD(total_size),
                GLIM_IPC_FIELD(conn_id))
GLIM_IPC_RECORD(fs::CancelWrite, GLIM_IPC_FIELD(id))
GLIM_IPC_RECORD(fs::WriteBlock, GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(file_num), GLIM_IPC_FIELD(data),
                GLIM_IPC_FIELD(compressed))
GLIM_IPC_RECORD(fs::WriteDone, GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(file_num))
GLIM_IPC_RECORD(fs::WriteError, GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(file_num), GLIM_IPC_FIELD(err))
GLIM_IPC_RECORD(fs::WriteOffset, GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(file_num), GLIM_IPC_FIELD(offset_blk))
GLIM_IPC_RECORD(fs::CheckDigest, GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(file_num), GLIM_IPC_FIELD(file_size),
                GLIM_IPC_FIELD(last_modified), GLIM_IPC_FIELD(is_upload), GLIM_IPC_FIELD(is_resume))
GLIM_IPC_RECORD(fs::Rename, GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(path), GLIM_IPC_FIELD(new_name))
GLIM_IPC_RECORD(fs::ReadFile, GLIM_IPC_FIELD(path), GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(file_num),
                GLIM_IPC_FIELD(include_hidden), GLIM_IPC_FIELD(conn_id), GLIM_IPC_FIELD(overwrite_detection))
GLIM_IPC_RECORD(fs::CancelRead, GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(conn_id))
GLIM_IPC_RECORD(fs::SendConfirmForRead, GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(file_num), GLIM_IPC_FIELD(skip),
                GLIM_IPC_FIELD(offset_blk), GLIM_IPC_FIELD(conn_id))
GLIM_IPC_RECORD(fs::ReadAllFiles, GLIM_IPC_FIELD(path), GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(include_hidden),
                GLIM_IPC_FIELD(conn_id))

GLIM_IPC_RECORD(control::Resolution, GLIM_IPC_FIELD(minx), GLIM_IPC_FIELD(maxx), GLIM_IPC_FIELD(miny),
                GLIM_IPC_FIELD(maxy))

GLIM_IPC_RECORD(data::Login, GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(is_file_transfer),
                GLIM_IPC_FIELD(is_view_camera), GLIM_IPC_FIELD(is_terminal), GLIM_IPC_FIELD(peer_id),
                GLIM_IPC_FIELD(name), GLIM_IPC_FIELD(avatar), GLIM_IPC_FIELD(authorized),
                GLIM_IPC_FIELD(port_forward), GLIM_IPC_FIELD(keyboard), GLIM_IPC_FIELD(clipboard),
                GLIM_IPC_FIELD(audio), GLIM_IPC_FIELD(file), GLIM_IPC_FIELD(file_transfer_enabled),
                GLIM_IPC_FIELD(restart), GLIM_IPC_FIELD(recording), GLIM_IPC_FIELD(block_input),
                GLIM_IPC_FIELD(privacy_mode), GLIM_IPC_FIELD(from_switch))
GLIM_IPC_RECORD(data::ChatMessage, GLIM_IPC_FIELD(text))
GLIM_IPC_RECORD(data::SwitchPermission, GLIM_IPC_FIELD(name), GLIM_IPC_FIELD(enabled))
GLIM_IPC_RECORD(data::ReadJobInitResult, GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(file_num),
                GLIM_IPC_FIELD(include_hidden), GLIM_IPC_FIELD(conn_id), GLIM_IPC_FIELD(result))
GLIM_IPC_RECORD(data::FileBlockFromCM, GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(file_num),
                GLIM_IPC_FIELD(compressed), GLIM_IPC_FIELD(conn_id))
GLIM_IPC_RECORD(data::FileReadDone, GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(file_num), GLIM_IPC_FIELD(conn_id))
GLIM_IPC_RECORD(data::FileReadError, GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(file_num), GLIM_IPC_FIELD(err),
                GLIM_IPC_FIELD(conn_id))
GLIM_IPC_RECORD(data::FileDigestFromCM, GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(file_num),
                GLIM_IPC_FIELD(last_modified), GLIM_IPC_FIELD(file_size), GLIM_IPC_FIELD(is_resume),
                GLIM_IPC_FIELD(conn_id))
GLIM_IPC_RECORD(data::AllFilesResult, GLIM_IPC_FIELD(id), GLIM_IPC_FIELD(conn_id), GLIM_IPC_FIELD(path),
                GLIM_IPC_FIELD(result))

// Records carried as values: also read from an array of their members.
template <>
struct RecordTraits<Cursor> : RecordDefaults {
  using Self = Cursor;
  // Allows [1.5,2,0,0,"a"] for x, y, argb, btns and text. Missing members are not forgiven for
  // this record, so all five elements are required.
  static constexpr bool array_form = true;
  // Puts "t":"Cursor" in front of the members when writing. The field list has no t, so the reader
  // skips it and does not check its value.
  static constexpr std::string_view written_tag = "Cursor";
  // Fixes the positions of the array form, so a reordering would make arrays from an unchanged
  // sender land in the wrong members.
  static constexpr auto fields = std::tuple{GLIM_IPC_FIELD(x), GLIM_IPC_FIELD(y), GLIM_IPC_FIELD(argb),
                                            GLIM_IPC_FIELD(btns), GLIM_IPC_FIELD(text)};
};

// The configuration records are read leniently: a member that is missing or of
// the wrong form takes its default; only a bad proxy record refuses the message.
template <>
struct RecordTraits<vumo_common::config::Config> : RecordDefaults {
  using Self = vumo_common::config::Config;
  // An array may stop early: with the next setting on, [] and an array holding only the id are
  // both accepted, and the remaining members take their defaults.
  static constexpr bool array_form = true;
  // A default taken this way leaves the member's bit clear in identity_given, which is the only
  // trace that the sender did not supply it.
  static constexpr bool missing_members_default = true;
  // The id is spelled out with field() to switch on both options. It is lenient like the others
  // and also left out of the text when empty, which reads back as the default with bit 0 clear.
  // The seven entries fit the eight bits of MemberSet, so there is room for one more before the
  // codec's assertion fails.
  static constexpr auto fields =
      std::tuple{field("id", &Self::id, true, true), GLIM_IPC_LENIENT(enc_id),
                 GLIM_IPC_LENIENT(password),         GLIM_IPC_LENIENT(salt),
                 GLIM_IPC_LENIENT(key_pair),         GLIM_IPC_LENIENT(key_confirmed),
                 GLIM_IPC_LENIENT(keys_confirmed)};
};
template <>
struct RecordTraits<vumo_common::config::Config2> : RecordDefaults {
  using Self = vumo_common::config::Config2;
  static constexpr bool array_form = true;
  // Covers socks as well: a settings record without any proxy is accepted, and strictness applies
  // only to one that is present.
  static constexpr bool missing_members_default = true;
  // socks is the one strict entry. If its value cannot be read, the error leaves this record and
  // fails the SyncConfig message, where a bad nat_type would merely become its default.
  static constexpr auto fields = std::tuple{GLIM_IPC_LENIENT(rendezvous_server),
                                            GLIM_IPC_LENIENT(nat_type),
                                            GLIM_IPC_LENIENT(serial),
                                            GLIM_IPC_LENIENT(unlock_pin),
                                            GLIM_IPC_LENIENT(trusted_devices),
                                            GLIM_IPC_FIELD(socks),
                                            GLIM_IPC_LENIENT(options)};
};
template <>
struct RecordTraits<Socks5Server> : RecordDefaults {
  using Self = Socks5Server;
  static constexpr bool array_form = true;
  // Belongs to the type, so it holds wherever a proxy record occurs: in the settings and in the
  // Socks and SocksWs messages alike.
  static constexpr bool missing_members_default = true;
  // All three are lenient, so a password of the wrong kind becomes the default and the record
  // still reads. What fails is a proxy that is neither an object nor an array, or an array with
  // more than three elements.
  static constexpr auto fields =
      std::tuple{GLIM_IPC_LENIENT(proxy), GLIM_IPC_LENIENT(username), GLIM_IPC_LENIENT(password)};
};

// The variant's name as written under "t".
std::string_view data_name(const Data& data);

}  // namespace libvelmoran::ipc
