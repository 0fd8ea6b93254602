// The UI's log. Each folder of the program logs through a Qt logging category
// of its own, "app.<folder>" (this folder's is `lcCore`), so Qt's usual rules
// ("app.home.debug=false") switch a folder's lines. One message handler hands
// every line of the process to the rotating log file the rest of the program
// writes, with the category as the record's target ("app.home" becomes
// "app::home", so the file's level rules name folders as they name modules).
#pragma once

#include <QLoggingCategory>
#include <string>
#include <string_view>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcCore)

// The record target of a Qt category name: its dots become "::".
std::string logTarget(std::string_view category);

// Opens the rotating log file of the program, once per process, in the folder
// `name` of the app's log folder; false when it could not be opened (the
// program runs on without it) or was opened already.
bool openLogFile(std::string_view name);

// Sends every Qt log line of the process to the log file, when one is open,
// and on to the handler it replaces (standard error by default). Safe to call
// before the file is open or when it never opens.
void installLogHandler();

}  // namespace app
