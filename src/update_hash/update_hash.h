// SHA-256 of an update file read through an open descriptor, compared with the
// digest that the verified metadata names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace libvelmoran::update_hash {

// Pieces in which files are read and hashed.
inline constexpr std::size_t kHashPiece = 8192;

// The digest as 64 lower-case hexadecimal digits: surrounding white space
// removed and A-Z lowered; absent when it is not 64 digits after that.
std::optional<std::string> normalize_sha256(std::string_view expected);

// SHA-256 of the whole file from its start, as 64 lower-case hexadecimal digits;
// the position is back at the start afterwards. The error is the system's text.
tl::expected<std::string, std::string> file_sha256(int fd);

// Checks the file against the expected digest; `path` only names it in messages.
// A malformed expectation fails before the file is read.
tl::expected<void, std::string> verify_update_file_sha256(int fd, const std::string& path,
                                                          std::string_view expected);

}  // namespace libvelmoran::update_hash
