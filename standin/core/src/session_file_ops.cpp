// Files of a file-transfer session: listings on both sides, changes to either file system, and
// transfer jobs that copy real files a chunk at a time, with progress and overwrite questions.
#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "connections.h"
#include "core.h"
#include "file_system.h"

namespace standin_core {
namespace {

namespace fs = std::filesystem;

// One mebibyte, 1,048,576 bytes: what a job copies in one step and what sameContent() compares at
// a time.
constexpr size_t kChunk = 1 << 20;
constexpr const char* kDesktopMarker = "__glimmerstead_desktop_v1__";
constexpr const char* kLastJob = "transfer-last-job";  // peer option holding the unfinished job

// The local side is available in every case; an empty result means that the link's peer has no
// computer behind it, which callers report as "no such computer".
std::optional<Side> sideOf(State& state, const Link& link, bool remote) {
  if (!remote) return Side::local();
  const ComputerSpec* c = computer(state, link.peerId);
  if (c == nullptr) return std::nullopt;
  return Side::remote(*c);
}

// Both numbers are sent as text, so job 7 at its first file carries "7" and "0".
Json jobEvent(const char* name, int64_t id, size_t fileNum) {
  Json e = namedEvent(name);
  e["id"] = std::to_string(id);
  e["file_num"] = std::to_string(fileNum);
  return e;
}

// Failures of file work reach the UI as this event and not as the answer to the call. Remote
// listings use it as well, with job 0.
void jobError(State& state, const Post& post, const std::string& sessionId, int64_t id, size_t fileNum,
              const std::string& err) {
  Json e = jobEvent("job_error", id, fileNum);
  e["err"] = err;
  toSession(state, post, sessionId, eventItem(e));
}

void jobDone(State& state, const Post& post, const std::string& sessionId, int64_t id, size_t fileNum) {
  toSession(state, post, sessionId, eventItem(jobEvent("job_done", id, fileNum)));
}

// Runs a change of the file system that isRemote names and reports it as the result of job actId,
// for file fileNum when the change is `perFile` (otherwise file 0).
Handler fileChange(bool perFile, std::function<void(const Side&, const Call&)> change) {
  // A change reports failure by throwing, and one that returns has succeeded. The call itself is
  // answered with an empty value either way; the outcome is the job_done or job_error event posted
  // through afterReply().
  return onLink([perFile, change = std::move(change)](Call& c, Link& link) -> Answer {
    const int64_t id = c[arg::shared::actId];
    const std::string sessionId = c[arg::shared::sessionId];
    const size_t fileNum = perFile ? static_cast<size_t>(c[arg::shared::fileNum]) : 0;
    std::optional<Side> side = sideOf(c.state(), link, c[arg::shared::isRemote]);
    try {
      if (!side) throw std::runtime_error("no such computer");
      change(*side, c);
      jobDone(c.state(), afterReply(c), sessionId, id, fileNum);
    } catch (const std::exception& e) {
      jobError(c.state(), afterReply(c), sessionId, id, fileNum, e.what());
    }
    return Value{};
  });
}

// Turns an unresolvable path into an exception, so that callers handle it in the same catch as
// errors from the file system.
fs::path resolved(const Side& side, const std::string& path) {
  auto real = side.resolve(path);
  if (!real) throw std::runtime_error("Invalid path " + path);
  return *real;
}

// ---- transfer jobs ----------------------------------------------------------------------

using JobKey = std::pair<uint64_t, int32_t>;

// Declared early because step() and scheduleStep() call each other. Jobs are passed on by key,
// link and job ID, and not by reference, since a job may be gone before its next step runs.
void scheduleStep(JobKey key);

// Ends a job whose files have all been handled. Of three files, two skipped gives job_done and
// three skipped gives job_error with "skipped", both with file number 2. A job without files is
// done with file number 0. The event goes out before the erase because `job` refers into the map.
void finishJob(State& state, const Post& post, JobKey key) {
  FileJob& job = state.world.jobs.at(key);
  const size_t last = job.files.empty() ? 0 : job.files.size() - 1;
  // Nothing was copied: every file was one the user chose not to overwrite.
  if (!job.files.empty() && job.skipped == job.files.size())
    jobError(state, post, job.sessionId, key.second, last, "skipped");
  else
    jobDone(state, post, job.sessionId, key.second, last);
  state.world.jobs.erase(key);
}

void failJob(State& state, const Post& post, JobKey key, const std::string& err) {
  FileJob& job = state.world.jobs.at(key);
  std::error_code ec;
  // Removes the half-written copy; files finished earlier stay. The error code keeps a failed
  // removal from throwing, which would lose the error to be reported.
  if (!job.partial.empty()) fs::remove(job.partial, ec);
  jobError(state, post, job.sessionId, key.second, job.index, err);
  state.world.jobs.erase(key);
}

bool sameContent(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // Different sizes settle the question without reading. A file whose size can't be read counts as
  // different.
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::unique_ptr<std::FILE, FileJob::Close> fa(std::fopen(a.c_str(), "rb")), fb(std::fopen(b.c_str(), "rb"));
  if (!fa || !fb) return false;
  std::vector<char> ba(kChunk), bb(kChunk);
  for (;;) {
    const size_t na = std::fread(ba.data(), 1, ba.size(), fa.get());
    const size_t nb = std::fread(bb.data(), 1, bb.size(), fb.get());
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) return false;
    // Both files ended together and every chunk before matched.
    if (na == 0) return true;
  }
}

// Clears what belongs to one file and moves on, while `total` and `skipped` run on for the whole
// job. If askedOverwrite stayed set, the next existing file would be overwritten without a
// question. The partial name may be cleared because the file was renamed by then or not yet begun.
void nextFile(FileJob& job) {
  job.in.reset();
  job.out.reset();
  job.partial.clear();
  job.copied = 0;
  job.askedOverwrite = false;
  ++job.index;
}

// One chunk of the job: opens the next file (asking before it overwrites one), or copies.
void step(State& state, const Post& post, JobKey key) {
  // The job is looked up anew in each step, since it may have been cancelled or dropped after the
  // step was queued. One that is not running waits for a resume or for an answer about
  // overwriting.
  auto it = state.world.jobs.find(key);
  if (it == state.world.jobs.end() || !it->second.running) return;
  FileJob& job = it->second;
  // This also ends a job with an empty list, such as one for an empty folder, at its first step.
  if (job.index >= job.files.size()) return finishJob(state, post, key);
  const FileJob::File& file = job.files[job.index];

  // No open source means that the current file has not been started, so this part is passed over
  // for its later chunks.
  if (!job.in) {
    std::error_code ec;
    // askedOverwrite is set once the user has agreed for this very file; the question is then not
    // asked again.
    if (fs::exists(file.to, ec) && !job.askedOverwrite) {
      // Without a remembered answer the job pauses here and no further step is queued. The reply
      // handled by session_set_confirm_override_file sets it running again.
      if (!job.remembered) {
        job.running = false;
        Json e = jobEvent("override_file_confirm", key.second, job.index);
        e["read_path"] = file.shownFrom;
        e["is_identical"] = sameContent(file.from, file.to) ? "true" : "false";
        e["is_upload"] = job.upload ? "true" : "false";
        toSession(state, post, job.sessionId, eventItem(e));
        return;
      }
      // A remembered "no" skips the file without asking; a remembered "yes" goes on to open it.
      if (!*job.remembered) {
        ++job.skipped;
        nextFile(job);
        return scheduleStep(key);
      }
    }
    // The source is opened before any directory or partial file is made, so an unreadable source
    // leaves nothing behind at the target.
    job.in.reset(std::fopen(file.from.c_str(), "rb"));
    if (!job.in)
      return failJob(state, post, key, "Failed to read " + file.shownFrom + ": " + std::strerror(errno));
    fs::create_directories(file.to.parent_path(), ec);
    // The copy grows beside the target, as "a.txt.part" for "a.txt", so an existing target stays
    // whole until the new file is complete. Being in the same directory, it can be renamed into
    // place.
    job.partial = file.to;
    job.partial += ".part";
    job.out.reset(std::fopen(job.partial.c_str(), "wb"));
    if (!job.out) return failJob(state, post, key, "Failed to write " + file.to.filename().string());
  }

  std::vector<char> chunk(kChunk);
  const size_t n = std::fread(chunk.data(), 1, chunk.size(), job.in.get());
  if (n > 0 && std::fwrite(chunk.data(), 1, n, job.out.get()) != n)
    return failJob(state, post, key, "Failed to write " + file.to.filename().string());
  job.copied += n;
  job.total += n;
  // A full chunk means that there may be more. A file of 2.5 MiB sends two progress events and is
  // completed in its third step; one of exactly 1 MiB needs a second step that reads nothing. A
  // file shorter than a chunk sends no progress at all.
  if (n == chunk.size()) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - job.began).count();
    Json e = jobEvent("job_progress", key.second, job.index);
    // The average in bytes per second over the whole job, counted from its creation, so time spent
    // paused lowers it. 2 MiB after half a second gives 4194304.
    e["speed"] = std::to_string(seconds > 0 ? static_cast<double>(job.total) / seconds : 0.0);
    e["finished_size"] = std::to_string(job.total);
    toSession(state, post, job.sessionId, eventItem(e));
    return scheduleStep(key);
  }
  // A short read means the end of the file or an error. Without this test a truncated copy would
  // be renamed into place as if complete.
  if (std::ferror(job.in.get()) != 0) return failJob(state, post, key, "Failed to read " + file.shownFrom);
  job.in.reset();
  // Buffered data may fail to reach the disk only now, for instance when it is full. Closing
  // through reset() would not report that, so the flush is checked first.
  if (std::fflush(job.out.get()) != 0)
    return failJob(state, post, key, "Failed to write " + file.to.filename().string());
  job.out.reset();
  std::error_code ec;
  // Puts the finished copy in place, replacing an existing target. It has to come before
  // nextFile(), which forgets the partial name.
  fs::rename(job.partial, file.to, ec);
  if (ec) return failJob(state, post, key, "Failed to write " + file.to.filename().string());
  nextFile(job);
  scheduleStep(key);
}

void scheduleStep(JobKey key) {
  // Queues one step instead of looping, so cancelling and other work can take their turn between
  // two chunks.
  Core::instance().simulation().post([key](State& state, const Post& post) { step(state, post, key); });
}

// Makes the job's file list: a file goes to `to`, a folder's files to the same places below `to`.
Answer makeJob(Call& c, Link& link, bool start) {
  namespace a = arg::shared;
  const std::string sessionId = c[a::sessionId];
  const int32_t id = c[a::actId];
  const bool fromRemote = c[a::isRemote];
  // Source and target are opposite sides of the link: a download reads from the peer and writes
  // here, an upload the other way round.
  const auto source = sideOf(c.state(), link, fromRemote);
  const auto target = sideOf(c.state(), link, !fromRemote);
  const Post post = afterReply(c);
  if (!source || !target) {
    jobError(c.state(), post, sessionId, id, 0, "no such computer");
    return Value{};
  }
  const ComputerSpec* peer = computer(c.state(), link.peerId);
  // A peer may refuse one direction: "download" stops files coming from it, "upload" stops files
  // going to it.
  if (peer != nullptr && peer->refuseFiles == (fromRemote ? "download" : "upload")) {
    jobError(c.state(), post, sessionId, id, 0, "one-way-file-transfer-tip");
    return Value{};
  }
  const auto from = source->resolve(c[a::path]);
  const auto to = target->resolve(c[a::to]);
  if (!from || !to) {
    jobError(c.state(), post, sessionId, id, 0, "Invalid path");
    return Value{};
  }
  FileJob job;
  job.sessionId = sessionId;
  job.upload = !fromRemote;
  job.path = c[a::path];
  job.to = c[a::to];
  job.includeHidden = c[a::includeHidden];
  // Starts at the given file, so a job taken up again at file 4 passes over files 0 to 3. Negative
  // numbers become 0.
  job.index = static_cast<size_t>(std::max<int32_t>(0, c[a::fileNum]));
  job.began = std::chrono::steady_clock::now();
  const bool folder = fs::is_directory(*from);
  uint64_t bytes = 0;
  try {
    // The list is fixed here, before the first copy. For a folder copied to /b/docs, the file
    // x/y.txt inside it goes to /b/docs/x/y.txt; a single file goes to the target path itself.
    for (FoundFile& f : collectFiles(*source, *from, c[a::includeHidden])) {
      bytes += f.size;
      job.files.push_back({f.path, folder ? *to / f.relative : *to, source->shown(f.path), f.size});
    }
  } catch (const std::exception& e) {
    jobError(c.state(), post, sessionId, id, 0, e.what());
    return Value{};
  }
  // Tells the UI how many files and bytes a folder came to, which it could not know from the
  // request. A single file sends no such event.
  if (folder) {
    Json e = namedEvent("update_folder_files");
    e["info"] =
        Json{{"id", id}, {"num_entries", job.files.size()}, {"total_size", static_cast<double>(bytes)}}
            .dump();
    toSession(c.state(), post, sessionId, eventItem(e));
  }
  const JobKey key{simSession(c.state(), sessionId)->link, id};
  // Set before the job is moved into the map. A job added without starting stays there until
  // session_resume_job.
  job.running = start;
  c.state().world.jobs[key] = std::move(job);
  if (start) scheduleStep(key);
  return Value{};
}

void serveListings(Registry& r) {
  r.serve(OpId::session_read_local_dir_sync, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_read_local_dir_sync;
            const Side side = Side::local();
            // An empty path stands for the home directory.
            const std::string path = c[a::path].empty() ? side.home() : c[a::path];
            try {
              return Value{listing(side, resolved(side, path), c[a::showHidden], 0).dump()};
            } catch (const std::exception& e) {
              return Error{"READ_DIR", e.what(), {}};
            }
          }));
  r.serve(OpId::session_read_remote_dir, onLink([](Call& c, Link& link) -> Answer {
            namespace a = arg::session_read_remote_dir;
            const std::string sessionId = c[a::sessionId];
            auto side = sideOf(c.state(), link, true);
            std::string path = c[a::path];
            // Noted before `path` is replaced, since the marker is gone from it afterwards.
            const bool desktop = path == kDesktopMarker;
            Json value;
            try {
              if (!side) throw std::runtime_error("no such computer");
              if (path.empty()) path = side->home();
              if (desktop && !side->knowsDesktopMarker())
                throw std::runtime_error("No such file or directory");
              if (desktop) path = side->desktop();
              // A side that has no desktop folder gets an empty listing instead of an error.
              // Desktop listings carry the id -58 in both cases, other directories 0.
              value = desktop && path.empty()
                          ? Json{{"id", -58}, {"path", ""}, {"entries", Json::array()}}
                          : listing(*side, resolved(*side, path), c[a::includeHidden], desktop ? -58 : 0);
            } catch (const std::exception& e) {
              jobError(c.state(), afterReply(c), sessionId, 0, 0, e.what());
              return Value{};
            }
            Json e = namedEvent("file_dir");
            e["value"] = value.dump();
            e["is_local"] = "false";
            toSession(c.state(), afterReply(c), sessionId, eventItem(e));
            return Value{};
          }));
  r.serve(OpId::session_read_local_empty_dirs_recursive_sync, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_read_local_empty_dirs_recursive_sync;
            const Side side = Side::local();
            try {
              return Value{emptyDirsBelow(side, resolved(side, c[a::path]), c[a::includeHidden]).dump()};
            } catch (const std::exception& e) {
              return Error{"READ_DIR", e.what(), {}};
            }
          }));
  r.serve(OpId::session_read_remote_empty_dirs_recursive_sync, onLink([](Call& c, Link& link) -> Answer {
            namespace a = arg::session_read_remote_empty_dirs_recursive_sync;
            const std::string sessionId = c[a::sessionId];
            auto side = sideOf(c.state(), link, true);
            // The requested path is sent back with the result. For a peer without a computer the
            // list stays empty and no error is sent, unlike in session_read_remote_dir.
            Json value = {{"path", c[a::path]}, {"empty_dirs", Json::array()}};
            try {
              if (side)
                value["empty_dirs"] = emptyDirsBelow(*side, resolved(*side, c[a::path]), c[a::includeHidden]);
            } catch (const std::exception& e) {
              jobError(c.state(), afterReply(c), sessionId, 0, 0, e.what());
              return Value{};
            }
            Json e = namedEvent("empty_dirs");
            e["value"] = value.dump();
            e["is_local"] = "false";
            toSession(c.state(), afterReply(c), sessionId, eventItem(e));
            return Value{};
          }));
  r.serve(OpId::session_read_dir_to_remove_recursive, onLink([](Call& c, Link& link) -> Answer {
            namespace a = arg::session_read_dir_to_remove_recursive;
            const std::string sessionId = c[a::sessionId];
            const int64_t id = c[a::actId];
            const bool remote = c[a::isRemote];
            auto side = sideOf(c.state(), link, remote);
            Json value;
            try {
              if (!side) throw std::runtime_error("no such computer");
              // Collects the files without deleting them. The job ID goes into the listing, so the
              // answer can be matched to the request.
              value = filesBelow(*side, resolved(*side, c[a::path]), c[a::showHidden], id);
            } catch (const std::exception& e) {
              jobError(c.state(), afterReply(c), sessionId, id, 0, e.what());
              return Value{};
            }
            Json e = namedEvent("file_dir");
            e["value"] = value.dump();
            e["is_local"] = remote ? "false" : "true";
            toSession(c.state(), afterReply(c), sessionId, eventItem(e));
            return Value{};
          }));
}

void serveChanges(Registry& r) {
  r.serve(OpId::session_create_dir, fileChange(false, [](const Side& side, const Call& c) {
            // Missing parents are created too, and a directory that already exists counts as
            // success.
            fs::create_directories(resolved(side, c[arg::session_create_dir::path]));
          }));
  r.serve(OpId::session_rename_file, fileChange(false, [](const Side& side, const Call& c) {
            namespace a = arg::session_rename_file;
            const std::string& name = c[a::newName];
            // The new name must be a single path component, so a rename can't move the file into
            // another directory.
            if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
              throw std::runtime_error("Invalid file name: " + name);
            const fs::path from = resolved(side, c[a::path]);
            const fs::path to = from.parent_path() / name;
            // A rename would replace an existing file without a word, so a taken name is refused
            // first.
            if (fs::exists(to)) throw std::runtime_error("A file named " + name + " already exists");
            fs::rename(from, to);
          }));
  r.serve(OpId::session_remove_file, fileChange(true, [](const Side& side, const Call& c) {
            namespace a = arg::session_remove_file;
            const fs::path path = resolved(side, c[a::path]);
            // The status is that of the path itself, without following a link: a link to a
            // directory can be removed, while a real directory is refused. fs::remove() alone
            // would delete an empty one.
            if (fs::is_directory(fs::symlink_status(path)))
              throw std::runtime_error("Not a file: " + c[a::path]);
            if (!fs::remove(path)) throw std::runtime_error("No such file: " + c[a::path]);
          }));
  r.serve(OpId::session_remove_all_empty_dirs, fileChange(false, [](const Side& side, const Call& c) {
            namespace a = arg::session_remove_all_empty_dirs;
            const fs::path dir = resolved(side, c[a::path]);
            if (!fs::is_directory(fs::symlink_status(dir)))
              throw std::runtime_error("Not a directory: " + c[a::path]);
            // Deepest first, so that each directory is empty when its turn comes.
            std::vector<fs::path> dirs{dir};
            // The whole tree is examined before anything is removed, so one file found at any
            // depth leaves everything in place. The link test is needed because is_directory()
            // follows links.
            for (const auto& e : fs::recursive_directory_iterator(dir)) {
              if (!e.is_directory() || e.is_symlink())
                throw std::runtime_error("Directory not empty: " + c[a::path]);
              dirs.push_back(e.path());
            }
            // A directory's path is the beginning of its children's paths, so descending order
            // puts the children first: /a/b/c, /a/b, /a.
            std::sort(dirs.begin(), dirs.end(),
                      [](const auto& a, const auto& b) { return a.string() > b.string(); });
            for (const auto& d : dirs) fs::remove(d);
          }));
}

void serveJobs(Registry& r) {
  r.serve(OpId::session_send_files, onLink([](Call& c, Link& link) { return makeJob(c, link, true); }));
  r.serve(OpId::session_add_job, onLink([](Call& c, Link& link) { return makeJob(c, link, false); }));
  r.serve(OpId::session_resume_job, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_resume_job;
            const JobKey key{simSession(c.state(), c[a::sessionId])->link, static_cast<int32_t>(c[a::actId])};
            auto it = c.state().world.jobs.find(key);
            // A job that is already running is left alone, since a second queued step would make
            // it advance twice per round.
            if (it != c.state().world.jobs.end() && !it->second.running && !it->second.askedOverwrite) {
              it->second.running = true;
              scheduleStep(key);
            }
            return Value{};
          }));
  r.serve(OpId::session_cancel_job, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_cancel_job;
            const JobKey key{simSession(c.state(), c[a::sessionId])->link, static_cast<int32_t>(c[a::actId])};
            auto it = c.state().world.jobs.find(key);
            if (it == c.state().world.jobs.end()) return Value{};
            std::error_code ec;
            // Removes just the unfinished copy; completed files stay at the target. A step still
            // queued finds no job and does nothing.
            if (!it->second.partial.empty()) fs::remove(it->second.partial, ec);
            c.state().world.jobs.erase(it);
            return Value{};
          }));
  r.serve(OpId::session_set_confirm_override_file, onLink([](Call& c, Link&) -> Answer {
            namespace a = arg::session_set_confirm_override_file;
            const JobKey key{simSession(c.state(), c[a::sessionId])->link, static_cast<int32_t>(c[a::actId])};
            auto it = c.state().world.jobs.find(key);
            if (it == c.state().world.jobs.end()) return Value{};
            FileJob& job = it->second;
            // The reply must come while the job is paused and must name its current file. While it
            // waits at file 3, a late reply for file 2 is ignored.
            if (job.running || static_cast<int64_t>(job.index) != c[a::fileNum]) return Value{};
            const bool overwrite = c[a::needOverride];
            // Keeps a "no" as well as a "yes" for the remaining files of this job.
            if (c[a::remember]) job.remembered = overwrite;
            if (overwrite) {
              job.askedOverwrite = true;
            } else {
              // Counted so that finishJob() can tell when nothing was copied.
              ++job.skipped;
              nextFile(job);
            }
            job.running = true;
            scheduleStep(key);
            return Value{};
          }));
}

}  // namespace

void dropJobs(State& state, uint64_t linkId) {
  auto& jobs = state.world.jobs;
  // The link must still be in the map, as at() throws for an unknown ID. The name is copied once
  // for all its jobs.
  const std::string peerId = state.world.links.at(linkId).peerId;
  // Jobs are ordered by link and then by job ID, so the smallest possible ID leads to the link's
  // first job, and the loop ends where another link begins.
  for (auto it = jobs.lower_bound({linkId, INT32_MIN}); it != jobs.end() && it->first.first == linkId;) {
    const FileJob& job = it->second;
    std::error_code ec;
    if (!job.partial.empty()) fs::remove(job.partial, ec);
    // An unfinished job is offered again to the next file-transfer session with the peer.
    const Json last = {{"id", it->first.second},
                       {"remote", job.upload ? job.to : job.path},
                       {"to", job.upload ? job.path : job.to},
                       {"show_hidden", job.includeHidden},
                       {"file_num", job.index},
                       {"is_remote", !job.upload},
                       {"auto_start", false}};
    // "remote" holds the path at the peer and "to" the local one, whichever way the files went.
    // The file in progress begins again from its start, its partial copy being gone. One option
    // holds one job, so of several the highest ID is what remains.
    state.own.edit(peerId).options[kLastJob] = last.dump();
    state.own.save();
    it = jobs.erase(it);
  }
}

void offerLastJob(State& state, const Post& post, const Link& link) {
  const PeerRecord* peer = state.own.peer(link.peerId);
  if (peer == nullptr || !peer->options.contains(kLastJob)) return;
  Json e = namedEvent("load_last_job");
  // The stored text is already JSON and is passed on as a string.
  e["value"] = peer->options.at(kLastJob);
  toLink(state, post, link, eventItem(e));
  // The job is offered once. It is erased after the event has been built, because `peer` points at
  // the record that is changed here.
  state.own.edit(link.peerId).options.erase(kLastJob);
  state.own.save();
}

void serveSessionFiles(Registry& r) {
  serveListings(r);
  serveChanges(r);
  serveJobs(r);
}

}  // namespace standin_core
