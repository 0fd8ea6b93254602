// The signed custom-client file a deployment puts in the app bundle: the
// application name, default and forced settings, and preset values. Read once
// at start, before anything reads a setting; any failure is logged and leaves
// the stock values.
#pragma once

#include <string_view>

namespace libvelmoran::common {

inline constexpr std::string_view kLogTarget = "libvelmoran::common";

// <executable's folder>/../Resources/custom.txt, verified with the built-in key.
void load_custom_client();
// The same from a given folder of the executable and key; for the entry point's seams and tests.
void load_custom_client_from(std::string_view executable_folder, std::string_view key_base64);

// Decodes, verifies, parses and applies the trimmed file text.
void read_custom_client(std::string_view text, std::string_view key_base64);

}  // namespace libvelmoran::common
