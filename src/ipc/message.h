// Reading and writing one IPC message as the JSON text of a frame's payload.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include <libvelmoran/ipc/data.h>

namespace libvelmoran::ipc {

// Reads one message, with its tag before or after its content. A refusal's text
// is for diagnosis only: no caller logs it or tells the peer.
tl::expected<Data, std::string> decode_data(std::string_view payload);

// Appends the one compact text of a message. Fails, leaving `out` as it was, only
// for a text that is not valid UTF-8 or a layout key that is not a character.
tl::expected<void, std::string> write_data(const Data& data, std::string& out);
tl::expected<std::string, std::string> encode_data(const Data& data);

// Gives the members of a pushed record that are not in `given` (left out, or
// of a wrong form) the stored record's values instead of their defaults.
void keep_members_not_given(const vumo_common::config::Config& stored, vumo_common::config::Config& pushed,
                            MemberSet given);
void keep_members_not_given(const vumo_common::config::Config2& stored, vumo_common::config::Config2& pushed,
                            MemberSet given);

}  // namespace libvelmoran::ipc
