// launchctl: a small launchd of its own. Jobs live as files under
// <GLIM_TEST_ROOT>/var/db/fake-launchd/<domain>/<label> holding the job's pid
// and property-list path; a loaded job's program really runs, detached, as the
// domain's user: root for "system" and "login/<asid>", <uid> for "gui/<uid>"
// and "user/<uid>".
//   load [-w] [-F] [-S SESSION] PLIST     bootstrap DOMAIN PLIST
//   unload [-w] [-S SESSION] PLIST        bootout DOMAIN/LABEL | bootout DOMAIN PLIST
//   print DOMAIN | DOMAIN/LABEL           kickstart [-k] DOMAIN/LABEL
//   asuser UID COMMAND...
// Domains other than "system" and "user/0" exist only when listed, one per line, in
// <root>/var/db/fake-launchd/domains (e.g. "gui/501", "login/100008"). A listed
// login domain is the login window's session: "-S LoginWindow" loads into and
// unloads from it, and "print user/0" names its "asid". Refusals follow the
// real tool: a missing or malformed property list, a property list that is not
// root-owned or is writable by others (system domain), a job loaded twice, an
// unknown job, a login-window session that does not exist.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fake_tool.h"

namespace {

namespace fs = std::filesystem;

std::string Root() {
  const char* v = std::getenv("GLIM_TEST_ROOT");
  return v ? v : "";
}

// A property-list path as the caller gave it: under the root unless it is already there.
std::string UnderRoot(const std::string& path) {
  const std::string root = Root();
  if (!root.empty() && path.starts_with(root + "/")) return path;
  return root + path;
}

fs::path StateDir() {
  return fs::path(Root() + "/var/db/fake-launchd");
}

std::optional<std::string> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Job {
  std::string label;
  std::vector<std::string> arguments;
  std::string working_directory;
  std::string stdout_path;
  std::string stderr_path;
};

std::string Unescape(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
      text.replace(at, std::string(from).size(), to);
  }
  return text;
}

// The text of the element after <key>KEY</key> in the top dictionary, and for
// an <array> the texts of its <string> elements.
std::optional<std::string> ValueAfterKey(const std::string& xml, const std::string& key,
                                         size_t* value_at = nullptr) {
  const std::string marker = "<key>" + key + "</key>";
  size_t at = xml.find(marker);
  if (at == std::string::npos) return std::nullopt;
  at = xml.find('<', at + marker.size());
  if (at == std::string::npos) return std::nullopt;
  if (value_at) *value_at = at;
  if (xml.compare(at, 8, "<string>") != 0) return std::nullopt;
  size_t end = xml.find("</string>", at);
  if (end == std::string::npos) return std::nullopt;
  return Unescape(xml.substr(at + 8, end - at - 8));
}

std::optional<Job> ParsePlist(const std::string& xml) {
  if (xml.find("<plist") == std::string::npos || xml.find("<dict>") == std::string::npos) return std::nullopt;
  Job job;
  auto label = ValueAfterKey(xml, "Label");
  if (!label || label->empty()) return std::nullopt;
  job.label = *label;
  size_t at = 0;
  if (!ValueAfterKey(xml, "ProgramArguments", &at) && at != 0 && xml.compare(at, 7, "<array>") == 0) {
    const size_t end = xml.find("</array>", at);
    for (size_t s = xml.find("<string>", at); s != std::string::npos && s < end;
         s = xml.find("<string>", s + 1)) {
      size_t e = xml.find("</string>", s);
      job.arguments.push_back(Unescape(xml.substr(s + 8, e - s - 8)));
    }
  } else if (auto program = ValueAfterKey(xml, "Program")) {
    job.arguments.push_back(*program);
  }
  if (job.arguments.empty()) return std::nullopt;
  job.working_directory = ValueAfterKey(xml, "WorkingDirectory").value_or("/");
  job.stdout_path = ValueAfterKey(xml, "StandardOutPath").value_or("/dev/null");
  job.stderr_path = ValueAfterKey(xml, "StandardErrorPath").value_or("/dev/null");
  return job;
}

std::vector<std::string> ListedDomains() {
  std::vector<std::string> domains;
  auto listed = ReadFile(StateDir() / "domains");
  if (!listed) return domains;
  std::istringstream lines(*listed);
  for (std::string line; std::getline(lines, line);) domains.push_back(line);
  return domains;
}

bool DomainExists(const std::string& domain) {
  // root's own per-user domain is always there, like the system one.
  if (domain == "system" || domain == "user/0") return true;
  for (const auto& listed : ListedDomains())
    if (listed == domain) return true;
  return false;
}

// The login window's domain ("login/<asid>"), or empty when none is listed.
std::string LoginDomain() {
  for (const auto& listed : ListedDomains())
    if (listed.starts_with("login/")) return listed;
  return {};
}

// The user a domain's jobs run as: the uid of "gui/<uid>" and "user/<uid>", else root.
uid_t DomainUser(const std::string& domain) {
  for (const char* prefix : {"gui/", "user/"}) {
    if (domain.starts_with(prefix))
      return uid_t(std::strtoul(domain.c_str() + std::strlen(prefix), nullptr, 10));
  }
  return 0;
}

bool BecomeUser(uid_t uid) {
  if (uid == 0 || ::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid_t(uid)) == 0 && ::setuid(uid) == 0;
}

fs::path JobFile(const std::string& domain, const std::string& label) {
  std::string folder = domain;
  for (char& c : folder) {
    if (c == '/') c = '_';
  }
  return StateDir() / folder / label;
}

// When the process started (clock ticks after boot), or 0 when it is gone or a
// zombie: with its pid this names one process, whatever later reuses the pid.
unsigned long long StartTime(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return 0;
  auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return 0;
  const size_t close = stat->rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat->substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3 && field == "Z") return 0;
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

// The job's own process, as launchd knows it: pid, property list, start time.
struct JobRecord {
  pid_t pid = -1;
  std::string plist;
  unsigned long long start = 0;

  bool Running() const { return start != 0 && StartTime(pid) == start; }
};

// Starts the job detached (its own session, re-parented to init, like launchd's
// children) and gives the pid of the job's own process.
pid_t StartJob(const Job& job, uid_t user) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  pid_t middle = ::fork();
  if (middle == 0) {
    ::setsid();
    pid_t pid = ::fork();
    if (pid != 0) {
      (void)!::write(pipe_fds[1], &pid, sizeof pid);
      ::_exit(0);
    }
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open((Root() + job.stdout_path).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int err = ::open((Root() + job.stderr_path).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out < 0) out = ::open("/dev/null", O_WRONLY);
    if (err < 0) err = ::open("/dev/null", O_WRONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!BecomeUser(user)) ::_exit(126);
    if (::chdir((Root() + job.working_directory).c_str()) != 0) (void)!::chdir("/");
    std::vector<char*> argv;
    for (const auto& a : job.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  pid_t pid = -1;
  if (::read(pipe_fds[0], &pid, sizeof pid) != sizeof pid) pid = -1;
  ::close(pipe_fds[0]);
  ::waitpid(middle, nullptr, 0);
  return pid;
}

int Load(const std::string& domain, const std::string& plist_path) {
  const std::string real_path = UnderRoot(plist_path);
  struct stat st {};
  if (::stat(real_path.c_str(), &st) != 0) {
    std::fprintf(stderr, "%s: No such file or directory\n", plist_path.c_str());
    return 5;
  }
  if (domain == "system" && (st.st_uid != 0 || (st.st_mode & 022) != 0)) {
    std::fprintf(stderr, "%s: Dubious ownership on file (skipping): %s\n", plist_path.c_str(),
                 plist_path.c_str());
    return 5;
  }
  auto text = ReadFile(real_path);
  auto job = text ? ParsePlist(*text) : std::nullopt;
  if (!job) {
    std::fprintf(stderr, "Load failed: 5: Input/output error\n");
    return 5;
  }
  if (!DomainExists(domain)) {
    std::fprintf(stderr, "Bootstrap failed: 125: Domain does not support specified action\n");
    return 125;
  }
  const fs::path file = JobFile(domain, job->label);
  if (fs::exists(file)) {
    std::fprintf(stderr, "Bootstrap failed: 37: Operation already in progress\n");
    return 37;
  }
  const pid_t pid = StartJob(*job, DomainUser(domain));
  fs::create_directories(file.parent_path());
  std::ofstream(file) << pid << "\n" << plist_path << "\n" << StartTime(pid) << "\n";
  return 0;
}

std::optional<JobRecord> ReadJob(const fs::path& file) {
  auto text = ReadFile(file);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  JobRecord job;
  long pid = -1;
  in >> pid;
  in >> std::ws;
  std::getline(in, job.plist);
  in >> job.start;
  job.pid = static_cast<pid_t>(pid);
  return job;
}

// Like launchd, stops the whole job: every job has a process group of its own,
// so a program that started children (a shell running the service) goes with
// them. A job whose process has ended is not looked for under its old pid,
// which another process may have by now.
void Stop(const JobRecord& job) {
  if (!job.Running()) return;
  const pid_t group = ::getpgid(job.pid);
  const pid_t target = group > 1 && group != ::getpgrp() ? -group : job.pid;
  ::kill(target, SIGTERM);
  for (int i = 0; i < 400 && job.Running(); ++i) ::usleep(5000);
  if (job.Running()) ::kill(target, SIGKILL);
}

int Unload(const std::string& domain, const std::string& label) {
  const fs::path file = JobFile(domain, label);
  auto job = ReadJob(file);
  if (!job) {
    std::fprintf(stderr, "Boot-out failed: 3: No such process\n");
    return 3;
  }
  Stop(*job);
  fs::remove(file);
  return 0;
}

std::optional<std::string> LabelOfPlist(const std::string& plist_path) {
  auto text = ReadFile(UnderRoot(plist_path));
  auto job = text ? ParsePlist(*text) : std::nullopt;
  if (!job) return std::nullopt;
  return job->label;
}

// "gui/501/com.x" -> ("gui/501", "com.x"); "system/com.x" -> ("system", "com.x").
std::pair<std::string, std::string> SplitTarget(const std::string& target) {
  size_t slash = target.rfind('/');
  if (slash == std::string::npos) return {target, ""};
  std::string domain = target.substr(0, slash);
  if (domain.find('/') == std::string::npos && domain != "system") return {target, ""};
  return {domain, target.substr(slash + 1)};
}

int Print(const std::string& target) {
  auto [domain, label] = SplitTarget(target);
  if (label.empty()) {
    if (!DomainExists(target)) {
      std::fprintf(stderr, "Could not find domain for %s\n", target.c_str());
      return 113;
    }
    std::printf("%s = {\n\ttype = domain\n", target.c_str());
    const std::string login = LoginDomain();
    if (target == "user/0" && !login.empty()) std::printf("\tasid = %s\n", login.c_str() + 6);
    std::printf("}\n");
    return 0;
  }
  auto job = ReadJob(JobFile(domain, label));
  if (!job) {
    std::fprintf(stderr, "Could not find service \"%s\" in domain for %s\n", label.c_str(), domain.c_str());
    return 113;
  }
  const bool running = job->Running();
  std::printf("%s = {\n\tpath = %s\n\tstate = %s\n", target.c_str(), job->plist.c_str(),
              running ? "running" : "not running");
  if (running) std::printf("\tpid = %d\n", job->pid);
  std::printf("}\n");
  return 0;
}

int Kickstart(const std::string& target, bool kill_first) {
  auto [domain, label] = SplitTarget(target);
  auto job = ReadJob(JobFile(domain, label));
  if (!job) {
    std::fprintf(stderr, "Could not find service \"%s\" in domain for %s\n", label.c_str(), domain.c_str());
    return 113;
  }
  if (job->Running() && !kill_first) return 0;
  Stop(*job);
  fs::remove(JobFile(domain, label));
  return Load(domain, job->plist);
}

}  // namespace

int main(int argc, char** argv) {
  fake_tool::LogCall("launchctl", argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fprintf(stderr, "Usage: launchctl <subcommand> ... | help [subcommand]\n");
    return 64;
  }
  const std::string command = args[0];
  std::vector<std::string> rest;
  bool kill_first = false;
  std::string session;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-S" && i + 1 < args.size()) {
      session = args[++i];
    } else if (args[i] == "-k") {
      kill_first = true;
    } else if (args[i] == "-w" || args[i] == "-F") {
    } else {
      rest.push_back(args[i]);
    }
  }
  if ((command == "load" || command == "unload") && rest.size() == 1) {
    std::string domain = "system";
    if (session == "LoginWindow") {
      domain = LoginDomain();
      if (domain.empty()) {
        std::fprintf(stderr, "%s: Could not find specified session\n", command.c_str());
        return 5;
      }
    } else if (!session.empty()) {
      std::fprintf(stderr, "%s: unsupported session type %s\n", command.c_str(), session.c_str());
      return 5;
    }
    if (command == "load") return Load(domain, rest[0]);
    auto label = LabelOfPlist(rest[0]);
    if (!label) {
      std::fprintf(stderr, "Unload failed: 5: Input/output error\n");
      return 5;
    }
    return Unload(domain, *label);
  }
  if (command == "bootstrap" && rest.size() == 2) return Load(rest[0], rest[1]);
  if (command == "bootout" && rest.size() == 1) {
    auto [domain, label] = SplitTarget(rest[0]);
    return Unload(domain, label);
  }
  if (command == "bootout" && rest.size() == 2) {
    auto label = LabelOfPlist(rest[1]);
    if (!label) {
      std::fprintf(stderr, "Boot-out failed: 5: Input/output error\n");
      return 5;
    }
    return Unload(rest[0], *label);
  }
  if (command == "print" && rest.size() == 1) return Print(rest[0]);
  if (command == "kickstart" && rest.size() == 1) return Kickstart(rest[0], kill_first);
  if (command == "asuser" && args.size() >= 3) {
    const long uid = std::strtol(args[1].c_str(), nullptr, 10);
    if (uid < 0 || !BecomeUser(uid_t(uid))) return 1;
    std::vector<char*> argv2;
    for (size_t i = 2; i < args.size(); ++i) argv2.push_back(const_cast<char*>(args[i].c_str()));
    argv2.push_back(nullptr);
    ::execv(argv2[0], argv2.data());
    std::perror("launchctl asuser");
    return 1;
  }
  std::fprintf(stderr, "Unrecognized subcommand: %s\n", command.c_str());
  return 64;
}
