// Base64 PNG files of the predefined cursors.
#pragma once

namespace app::models {

extern const char* const kDefaultCursorPng;
extern const char* const kForbiddenCursorPng;

}  // namespace app::models
