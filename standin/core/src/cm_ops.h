// The connection manager's side of the simulation, for the test control.
#pragma once

#include <string>

#include "connections.h"

namespace standin_core {

// Posts a global event to every connection-manager window.
void toConnectionManager(State& state, const Post& post, const Json& event);
// Adds or changes an incoming connection (members of its record, and "click_time" in ms) and
// tells the connection-manager windows; answers how many windows were told.
int incomingChanged(State& state, const Post& post, const std::string& json);
// What the technician of connection `connId` does (standin_technician); answers how many
// windows were told.
int technicianActs(State& state, const Post& post, int64_t connId, const std::string& act);

}  // namespace standin_core
