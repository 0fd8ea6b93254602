// Child processes of the root updater, run by the common library's runner.
#pragma once

#include <vumo_common/command.h>

namespace libvelmoran::updater {

using vumo_common::CommandResult;
using vumo_common::CommandRunner;
using vumo_common::kCommandTimeLimit;
using vumo_common::run_command;
using vumo_common::system_command_runner;

}  // namespace libvelmoran::updater
