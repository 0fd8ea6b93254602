// A crash never passes silently: on a fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) the backtrace goes to the program's log file and to
// standard error, and then the signal ends the program as it would have.
// Frames are named where the build exports its symbols.
#pragma once

#include <filesystem>

namespace runner {

// Once per process; later calls only change the file.
void writeBacktraceOnCrash(const std::filesystem::path& logFile);

}  // namespace runner
