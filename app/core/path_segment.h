// One value put into a URL path as exactly one segment: every byte but the
// unreserved ones percent-encoded, so that no "/", "?" or "#" in it can move
// the request elsewhere. URL handling turns "%2E" back into ".", so "." and
// ".." (and the empty text) cannot be one segment and are refused.
#pragma once

#include <QString>
#include <stdexcept>

namespace app {

struct NotAPathSegment : std::invalid_argument {
  NotAPathSegment() : std::invalid_argument("the value cannot stand as one path segment") {}
};

// Throws NotAPathSegment for the empty text and for "." and "..".
QString pathSegment(const QString& value);

}  // namespace app
