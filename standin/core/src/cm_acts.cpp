// What the technician on the other end of an incoming connection does: writes in the chat, moves
// the pointer here, offers elevation, and sends, fetches, deletes, creates and renames files for
// real in the connection manager's folder, each reported as the core reports it.
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "cm_ops.h"
#include "core.h"
#include "store.h"

namespace standin_core {
namespace {

namespace fs = std::filesystem;

// A path inside the folder; one that climbs out of it is refused.
fs::path inside(const fs::path& root, const std::string& relative) {
  // An empty root has no components, so the comparison below would match at once and let every
  // path through. It is refused before any path is built.
  if (root.empty()) throw std::invalid_argument("the fixture names no \"cm\" \"files\" folder");
  // relative_path() drops a leading slash, because joining an absolute path would replace the
  // root. With root /srv/cm, "/a/b" becomes /srv/cm/a/b, while "a/../../x" becomes /srv/x and is
  // refused below.
  const fs::path joined = (root / fs::path(relative).relative_path()).lexically_normal();
  const fs::path base = root.lexically_normal();
  // Compares whole components, not characters, so /srv/cm2 does not count as lying inside /srv/cm.
  // The form with both ends given also copes with a joined path shorter than the root.
  const auto [end, ignored] = std::mismatch(base.begin(), base.end(), joined.begin(), joined.end());
  if (end != base.end()) throw std::invalid_argument("the path " + relative + " leaves the folder");
  return joined;
}

// The record goes in as JSON text under the member named by `kind`, so a listener parses the event
// first and then that member.
Json fileLog(const char* kind, const Json& record) {
  Json e = namedEvent("cm_file_transfer_log");
  e[kind] = record.dump();
  return e;
}

// One transfer report: "progress" (half done), "done", "cancel", "skipped" or "error".
Json transferRecord(int64_t connId, int64_t id, const std::string& path, bool isRemote, int64_t size,
                    const std::string& form) {
  // Halving is integer division: 1025 bytes in "progress" report 512 finished. Forms other than
  // "done" and "progress" report 0.
  const int64_t finished = form == "done" ? size : form == "progress" ? size / 2 : 0;
  return Json{{"connId", connId},
              {"id", std::to_string(id)},
              {"dataSource", path},
              {"isRemote", isRemote},
              {"totalSize", size},
              {"finishedSize", finished},
              {"transferred", finished},
              {"done", form == "done"},
              {"cancel", form == "cancel"},
              {"error", form == "skipped" ? "skipped"
                        : form == "error" ? "Permission denied"
                                          : ""}};
}

// Performs the operation on disk first and builds the log event from what happened; a failure
// throws, so no event is made. "op" and "path" are required, "id" defaults to 1 and "form" to
// "done". The path is checked before any operation runs.
Json fileAct(State& state, int64_t connId, const Json& act) {
  const fs::path root = world(state).fixture->cmFiles;
  const std::string op = act.at("op").get<std::string>();
  const std::string relative = act.at("path").get<std::string>();
  const fs::path path = inside(root, relative);
  const int64_t id = act.value("id", int64_t{1});
  const std::string form = act.value("form", std::string("done"));
  if (op == "send" || op == "fetch") {
    const bool fetch = op == "fetch";
    int64_t size = act.value("size", int64_t{1024});
    // A fetch takes its size from the file on disk, overriding a given "size", and throws when the
    // file is missing. It writes nothing.
    if (fetch) {
      size = static_cast<int64_t>(fs::file_size(path));
    } else if (form == "done" || form == "progress") {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      // "progress" leaves a file of size / 2 bytes, the same figure transferRecord() reports as
      // finished. For "cancel", "skipped" and "error" this branch is not entered and the disk
      // stays as it was.
      const int64_t written = form == "done" ? size : size / 2;
      // Repeats the alphabet, so the content follows from the size alone: 28 bytes end in "ab".
      for (int64_t i = 0; i < written; ++i) out.put(static_cast<char>('a' + i % 26));
      // The stream does not throw by itself. A failed open, for instance in a folder that does not
      // exist, surfaces here.
      if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    return fileLog("transfer", transferRecord(connId, id, path.string(), fetch, size, form));
  }
  if (op == "delete") {
    // Must be asked before the removal; afterwards the path is gone and the answer would be false.
    const bool dir = fs::is_directory(path);
    fs::remove_all(path);
    return fileLog("remove", Json{{"connId", connId}, {"id", id}, {"path", path.string()}, {"dir", dir}});
  }
  if (op == "create_dir") {
    // Creates missing parents too and accepts a folder that already exists.
    fs::create_directories(path);
    return fileLog("create_dir",
                   Json{{"connId", connId}, {"id", id}, {"path", path.string()}, {"dir", true}});
  }
  if (op == "rename") {
    const std::string newName = act.at("new_name").get<std::string>();
    // inside() has checked only the old path. A slash or ".." in the new name could move the file
    // to another folder.
    if (newName.find('/') != std::string::npos || newName == "." || newName == "..")
      throw std::invalid_argument("the new name " + newName + " is not a name");
    fs::rename(path, path.parent_path() / newName);
    return fileLog("rename", Json{{"connId", connId}, {"path", path.string()}, {"newName", newName}});
  }
  throw std::invalid_argument("no file op " + op);
}

}  // namespace

// Turns one act, given as JSON text, into an event and answers how many windows it was posted to.
// Missing members and unknown acts throw before anything is posted.
int technicianActs(State& state, const Post& post, int64_t connId, const std::string& text) {
  const Json act = Json::parse(text);
  const std::string kind = act.at("act").get<std::string>();
  Json event;
  if (kind == "chat") {
    event = namedEvent("chat_server_mode");
    event["id"] = std::to_string(connId);
    event["text"] = act.at("text").get<std::string>();
  } else if (kind == "pointer") {
    // What main_get_mouse_time answers after the next main_check_mouse_time.
    state.runtime.controlInputMs = act.value("at_ms", static_cast<double>(nowMs()));
    // Moving the pointer posts no event, so there is nothing to count; 1 reports that the act was
    // taken.
    return 1;
  } else if (kind == "show_elevation") {
    event = namedEvent("show_elevation");
    event["show"] = act.value("show", true) ? "true" : "false";
  } else if (kind == "file") {
    event = fileAct(state, connId, act);
  } else {
    throw std::invalid_argument("no technician act " + kind);
  }
  // Counts posts. It stays 0 when no connection manager window listens, though a file act has
  // changed the disk by then.
  int reached = 0;
  toConnectionManager(
      state,
      [&](int64_t port, Value message) {
        ++reached;
        post(port, std::move(message));
      },
      event);
  return reached;
}

}  // namespace standin_core
