// nvram_provision as a process, end to end: what only a real process shows.
// Its answers and exit statuses, the usage errors, the lock between
// processes (what is found at the lock's path, a run killed in its write
// and a retry at once, two stations on one store, one store spelt four
// ways, --wait), standard input held open after the line, a terminal,
// signals, a run without /proc, TMPDIR after a run, what the command asks
// of the kernel under strace, and its manual page's examples.
//
// Every wait is for an event (a verdict line on a pipe, a file of the store
// or a log entry through inotify, a terminal's packet, a process's exit
// through its pidfd), each bounded by a guard far above what a busy machine
// takes, so that a fault fails the test instead of hanging it.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "example_session.h"
#include "expected_output.h"
#include "expected_verdict.h"
#include "identity.h"
#include "provision_command.h"
#include "provision_run.h"
#include "records.h"
#include "same_bytes.h"
#include "temp_dir.h"
#include "tool_runner.h"

// NVRAM_PROVISION_COMMAND and NVRAM_TOOL_LAUNCHER, written by the build.
#include "nvram_tool_command.h"

// NVRAM_SANITIZED_COMMAND: 1 when the build instruments the command with
// the sanitizers, whose runtime reads /proc and starts a thread of its own.
#ifndef NVRAM_SANITIZED_COMMAND
#define NVRAM_SANITIZED_COMMAND 0
#endif

extern char** environ;

namespace nvram_test {
namespace {

using Clock = std::chrono::steady_clock;

// The bound of every wait for an event.
constexpr auto kGuard = std::chrono::seconds(60);
// How soon a signal must bring the verdict: 100 ms on an idle host; the
// bound leaves room for a loaded one.
constexpr auto kSignalBound = std::chrono::seconds(5);

// The provisioning lock of a host store (the store's own is kLockFile).
constexpr char kProvisionLock[] = ".provision.lock";

// A verdict line as the command prints it, with its line end.
std::string VerdictLine(const std::string& result, const std::string& product,
                        const std::string& serial,
                        const std::string& extra = "") {
  return Verdict(result, product, serial, extra) + "\n";
}

std::string Provisioned(const Identity& id) {
  return VerdictLine("provisioned", id.ProductWord(), id.sn, Addresses(id));
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// ---------------------------------------------------------------------------
// The store's records, as the test prepares them and reads them back.

struct Records {
  std::string bt;
  std::string wifi;
  std::string info;
  std::string custom1;

  bool operator==(const Records& o) const {
    return bt == o.bt && wifi == o.wifi && info == o.info &&
           custom1 == o.custom1;
  }
};

// Non-zero filler in every byte that a write does not own, and no stored
// identity: the information text is empty, so the device is not occupied.
Records Prepared() {
  return {Filler(kBtRecordSize, 10), Filler(kWifiRecordSize, 20),
          WithInfoText(Filler(kInfoRecordSize, 30), ""),
          Filler(kCustom1RecordSize, 40)};
}

void Prepare(const std::string& store, const Records& records) {
  WriteFileOrDie(store + "/" + kBtFile, records.bt);
  WriteFileOrDie(store + "/" + kWifiFile, records.wifi);
  WriteFileOrDie(store + "/" + kInfoFile, records.info);
  WriteFileOrDie(store + "/" + kCustom1File, records.custom1);
}

Records Stored(const std::string& store) {
  return {ReadFileOrDie(store + "/" + kBtFile),
          ReadFileOrDie(store + "/" + kWifiFile),
          ReadFileOrDie(store + "/" + kInfoFile),
          ReadFileOrDie(store + "/" + kCustom1File)};
}

// The records after the whole identity `id` was written over `prior`.
Records Written(Records records, const Identity& id) {
  records.wifi = WithWifiMac(records.wifi, id.wifi);
  records.bt = WithBtAddr(records.bt, id.bt);
  records.info = InfoRecordWith(records.info, id);
  return records;
}

void ExpectRecords(const std::string& store, const Records& want) {
  const Records got = Stored(store);
  EXPECT_TRUE(SameBytes(got.bt, want.bt)) << kBtFile;
  EXPECT_TRUE(SameBytes(got.wifi, want.wifi)) << kWifiFile;
  EXPECT_TRUE(SameBytes(got.info, want.info)) << kInfoFile;
  EXPECT_TRUE(SameBytes(got.custom1, want.custom1)) << kCustom1File;
}

// ---------------------------------------------------------------------------
// Starting the command.

struct Launch {
  std::vector<std::string> args;  // after the command's path
  std::string store;              // NVRAM_STORE_DIR
  // Words before the command (a tracer), and the command itself.
  std::vector<std::string> before;
  std::string command = NVRAM_PROVISION_COMMAND;
  std::map<std::string, std::string> env;  // set in the command's environment
  std::string cwd;                         // empty: the test's
  // Standard input: /dev/null, these bytes (an unlinked file), a pipe the
  // test writes to, or a terminal (the slave of `pty_slave`, which becomes
  // the controlling terminal of a session of its own, and standard output
  // and error too).
  enum class Input { kNull, kBytes, kPipe, kTerminal } input = Input::kNull;
  std::string bytes;
  int pty_slave = -1;
  bool ignore_int = false;  // SIGINT ignored from the start
  bool empty_proc = false;  // a mount namespace of its own, /proc empty
  int inherit_fd = -1;      // passed on as descriptor kInheritedFd
  bool run_as = false;      // run as this user and group
  uid_t uid = 0;
  gid_t gid = 0;
};

// The descriptor a run's processes hold while any of them is alive.
constexpr int kInheritedFd = 9;

// What went wrong in the child before the command ran.
enum SetupStep : int { kSetupExec = 1, kSetupNamespace = 2, kSetupUser = 3 };

struct Running {
  pid_t pid = -1;
  int pidfd = -1;
  int in = -1;       // the pipe's write end, for Input::kPipe
  int in_read = -1;  // its read end, kept to read what the command left
  int out = -1;      // standard output (a pipe), but on a terminal
  int err = -1;      // standard error (an unlinked file), but on a terminal
  int setup_step = 0;
  int setup_errno = 0;
  std::string out_text;  // standard output read so far
  bool reaped = false;
  int status = -1;
  int signal = 0;
};

// In the child: a private mount namespace whose /proc is an empty tmpfs.
// As root the namespace alone; otherwise in a user namespace of its own,
// mapped to the caller.
bool EnterEmptyProc() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (uid != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    char map[64];
    const int setgroups = open("/proc/self/setgroups", O_WRONLY);
    if (setgroups >= 0) {
      (void)!write(setgroups, "deny", 4);
      close(setgroups);
    }
    for (const auto& [file, id] :
         {std::pair<const char*, unsigned>{"/proc/self/uid_map", uid},
          {"/proc/self/gid_map", gid}}) {
      const int fd = open(file, O_WRONLY);
      const int n = snprintf(map, sizeof(map), "%u %u 1\n", id, id);
      if (fd < 0 || write(fd, map, static_cast<size_t>(n)) != n) return false;
      close(fd);
    }
  } else if (unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return false;
  }
  return mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
               "size=16k,mode=555") == 0;
}

Running Start(const Launch& launch) {
  std::vector<std::string> words = launch.before;
  words.push_back(launch.command);
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  std::map<std::string, std::string> set = launch.env;
  set["NVRAM_STORE_DIR"] = launch.store;
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (set.count(entry.substr(0, entry.find('='))) == 0) {
      env_strings.push_back(entry);
    }
  }
  for (const auto& [name, value] : set)
    env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(&s[0]);
  envp.push_back(nullptr);

  Running run;
  int in_fd = -1;
  int out_pipe[2] = {-1, -1};
  const bool terminal = launch.input == Launch::Input::kTerminal;
  if (!terminal) {
    if (pipe2(out_pipe, O_CLOEXEC) != 0) abort();
    run.out = out_pipe[0];
    run.err = AnonymousFile();
    if (run.err < 0 || fcntl(run.err, F_SETFD, FD_CLOEXEC) != 0) abort();
  }
  switch (launch.input) {
    case Launch::Input::kNull:
      in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      break;
    case Launch::Input::kBytes:
      in_fd = AnonymousFile();
      if (in_fd < 0 || fcntl(in_fd, F_SETFD, FD_CLOEXEC) != 0 ||
          write(in_fd, launch.bytes.data(), launch.bytes.size()) !=
              static_cast<ssize_t>(launch.bytes.size()) ||
          lseek(in_fd, 0, SEEK_SET) != 0) {
        abort();
      }
      break;
    case Launch::Input::kPipe: {
      int in_pipe[2];
      if (pipe2(in_pipe, O_CLOEXEC) != 0) abort();
      in_fd = in_pipe[0];
      run.in = in_pipe[1];
      break;
    }
    case Launch::Input::kTerminal:
      in_fd = launch.pty_slave;
      break;
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) abort();
  run.pid = fork();
  if (run.pid == 0) {
    const auto fail = [&](int step) {
      const int error[2] = {step, errno};
      (void)!write(report[1], error, sizeof(error));
      _exit(127);
    };
    if (terminal) {
      if (setsid() < 0 || ioctl(in_fd, TIOCSCTTY, 0) != 0) fail(kSetupExec);
      dup2(in_fd, STDOUT_FILENO);
      dup2(in_fd, STDERR_FILENO);
    } else {
      dup2(out_pipe[1], STDOUT_FILENO);
      dup2(run.err, STDERR_FILENO);
    }
    dup2(in_fd, STDIN_FILENO);
    if (launch.inherit_fd >= 0) {
      if (launch.inherit_fd == kInheritedFd) {
        fcntl(kInheritedFd, F_SETFD, 0);
      } else {
        dup2(launch.inherit_fd, kInheritedFd);
      }
    }
    signal(SIGINT, launch.ignore_int ? SIG_IGN : SIG_DFL);
    if (launch.empty_proc && !EnterEmptyProc()) fail(kSetupNamespace);
    if (launch.run_as && (setgroups(0, nullptr) != 0 ||
                          setgid(launch.gid) != 0 || setuid(launch.uid) != 0)) {
      fail(kSetupUser);
    }
    if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) fail(kSetupExec);
    execve(argv[0], argv.data(), envp.data());
    fail(kSetupExec);
  }
  close(report[1]);
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  if (launch.input == Launch::Input::kPipe) {
    run.in_read = in_fd;
  } else if (!terminal) {
    close(in_fd);
  }
  int error[2] = {0, 0};
  ssize_t n;
  while ((n = read(report[0], error, sizeof(error))) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == sizeof(error)) {
    run.setup_step = error[0];
    run.setup_errno = error[1];
  }
  run.pidfd = static_cast<int>(syscall(SYS_pidfd_open, run.pid, 0));
  if (run.pidfd < 0) abort();
  return run;
}

// Reads standard output until it holds a whole line; false at the deadline
// or at the end of the output without one.
bool ReadLine(Running* run, Clock::time_point deadline) {
  while (run->out_text.find('\n') == std::string::npos) {
    pollfd p = {run->out, POLLIN, 0};
    if (poll(&p, 1, MsLeft(deadline)) != 1) return false;
    char buffer[4096];
    const ssize_t n = read(run->out, buffer, sizeof(buffer));
    if (n <= 0) return false;
    run->out_text.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Waits for the command to exit and reaps it; false at the deadline.
bool WaitExit(Running* run, Clock::time_point deadline) {
  if (run->reaped) return true;
  pollfd p = {run->pidfd, POLLIN, 0};
  if (poll(&p, 1, MsLeft(deadline)) != 1) return false;
  int status = 0;
  while (waitpid(run->pid, &status, 0) < 0 && errno == EINTR) {
  }
  run->reaped = true;
  if (WIFEXITED(status)) run->status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run->signal = WTERMSIG(status);
  return true;
}

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
  int signal = 0;
};

// Waits for the command's end within the guard (a run still going then is
// killed, and the test fails) and collects its output.
Outcome Finish(Running* run) {
  const Clock::time_point deadline = Clock::now() + kGuard;
  if (!WaitExit(run, deadline)) {
    ADD_FAILURE() << "the command did not end within the guard";
    kill(run->pid, SIGKILL);
    WaitExit(run, Clock::now() + kGuard);
  }
  Outcome outcome;
  if (run->out >= 0) {
    // The rest of the output, up to its end or the guard: a process that the
    // command left behind may hold it open.
    for (;;) {
      pollfd p = {run->out, POLLIN, 0};
      if (poll(&p, 1, MsLeft(deadline)) != 1) break;
      char buffer[4096];
      const ssize_t n = read(run->out, buffer, sizeof(buffer));
      if (n <= 0) break;
      run->out_text.append(buffer, static_cast<size_t>(n));
    }
    close(run->out);
    run->out = -1;
  }
  if (run->err >= 0) {
    outcome.err = ReadAll(run->err);
    close(run->err);
    run->err = -1;
  }
  for (int* fd : {&run->in, &run->in_read, &run->pidfd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  outcome.out = run->out_text;
  outcome.status = run->status;
  outcome.signal = run->signal;
  return outcome;
}

// The checks of every run that answers: its status, exactly its verdict
// line, exactly `err` on standard error (nothing, for most), and the key in
// neither.
void ExpectAnswer(const Outcome& outcome, int status,
                  const std::string& verdict, const std::string& key,
                  const std::string& err = "") {
  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.status, status);
  EXPECT_EQ(outcome.out, verdict);
  EXPECT_EQ(outcome.err, err);
  EXPECT_FALSE(Contains(outcome.out + outcome.err, key));
}

// The entries of a log, each with its time ("2026-12-16T05:30:00Z ")
// replaced by "TIME ".
std::string WithoutTimes(const std::string& log) {
  std::string out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const bool stamped = line.size() > 21 && line[4] == '-' &&
                         line[10] == 'T' && line[19] == 'Z' && line[20] == ' ';
    out += (stamped ? "TIME " + line.substr(21) : line) + "\n";
  }
  return out;
}

// A log's first entry is the start, its last the verdict, and the key is in
// none.
void ExpectLogFrame(const std::string& log, const std::string& start,
                    const std::string& verdict, const std::string& key) {
  const std::string text = WithoutTimes(ReadFileOrDie(log));
  const std::string head = "TIME nvram_provision: ";
  EXPECT_EQ(text.rfind(head + start + "\n", 0), 0u) << text;
  const std::string last = head + verdict;
  EXPECT_TRUE(text.size() >= last.size() &&
              text.compare(text.size() - last.size(), last.size(), last) == 0)
      << text;
  EXPECT_FALSE(Contains(text, key)) << text;
}

// ---------------------------------------------------------------------------
// Events: inotify on the store, a log's directory or TMPDIR.

class Watcher {
 public:
  struct Event {
    int wd;
    uint32_t mask;
    std::string name;
  };

  Watcher() : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(fd_, 0) << strerror(errno);
  }
  ~Watcher() { close(fd_); }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  int Watch(const std::string& dir, uint32_t mask) {
    const int wd = inotify_add_watch(fd_, dir.c_str(), mask);
    EXPECT_GE(wd, 0) << dir << ": " << strerror(errno);
    return wd;
  }

  // Waits until `done` holds, checking it first and after every event;
  // `seen` is told of each event. False at the deadline.
  bool Until(const std::function<bool()>& done,
             const std::function<void(const Event&)>& seen = nullptr,
             Clock::time_point deadline = Clock::now() + kGuard) {
    while (!done()) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, MsLeft(deadline)) != 1) return false;
      alignas(inotify_event) char buffer[8192];
      const ssize_t n = read(fd_, buffer, sizeof(buffer));
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (seen) seen({e->wd, e->mask, e->len > 0 ? e->name : ""});
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return true;
  }

 private:
  int fd_;
};

// The process whose temporary record file `name` is (".tmp.PID.N.TARGET"),
// or 0.
pid_t TempFileWriter(const std::string& name) {
  if (!IsTempFileName(name)) return 0;
  return static_cast<pid_t>(atol(name.c_str() + strlen(kTempPrefix)));
}

// Whether the log `path` holds `text`.
bool LogHolds(const std::string& path, const std::string& text) {
  return FileExists(path) && Contains(ReadFileOrDie(path), text);
}

std::string WaitsFor(pid_t pid) {
  return "waits for the run of process " + std::to_string(pid) + "\n";
}

// A lock file held with flock(2) for the object's lifetime, as another
// process would hold it; the provisioning lock gets the holder's process id.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path, bool with_pid = false)
      : path_(path) {
    Acquire();
    if (with_pid) {
      const std::string pid = std::to_string(getpid()) + "\n";
      EXPECT_EQ(ftruncate(fd_, 0), 0);
      EXPECT_EQ(pwrite(fd_, pid.data(), pid.size(), 0),
                static_cast<ssize_t>(pid.size()));
    }
  }
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  // Takes the lock again after a Release, waiting for its holder.
  void Acquire() {
    if (fd_ >= 0) return;
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd_, 0) << path_ << ": " << strerror(errno);
    int result;
    while ((result = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    EXPECT_EQ(result, 0) << strerror(errno);
  }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Waits for end of file on `fd`: every process that held its other end is
// gone.
bool AllGone(int fd, Clock::time_point deadline = Clock::now() + kGuard) {
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, MsLeft(deadline)) != 1) return false;
    char byte;
    const ssize_t n = read(fd, &byte, 1);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
  }
}

class ProvisionAsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::string(NVRAM_TOOL_LAUNCHER).empty()) {
      GTEST_SKIP() << "cross build: the command is a target program, and "
                      "these tests drive it as a host process";
    }
    ASSERT_EQ(access(NVRAM_PROVISION_COMMAND, X_OK), 0)
        << NVRAM_PROVISION_COMMAND;
    Prepare(store_.path(), before_);
  }

  // A run on the test's store, CONFIG "-" from `line` (an unlinked file).
  Launch FromInput(const std::string& line,
                   std::vector<std::string> options = {}) {
    Launch launch;
    launch.store = store_.path();
    launch.args = std::move(options);
    launch.args.push_back("cadmira");
    launch.args.push_back("-");
    launch.input = Launch::Input::kBytes;
    launch.bytes = line;
    return launch;
  }

  TempDir store_;
  TempDir work_;
  const Records before_ = Prepared();
  const Identity x_ = MakeIdentity(61);
  const Identity y_ = MakeIdentity(62);
};

// ---------------------------------------------------------------------------
// What is found at the lock's path.

// Anything but a regular file at the provisioning lock's path: "no-lock" at
// once, nothing read or written, and nothing made where a link points.
TEST_F(ProvisionAsProcessTest, LockPathThatIsNoRegularFile) {
  struct Case {
    const char* name;
    std::function<void(const std::string& lock, const std::string& target)>
        make;
  };
  const std::vector<Case> cases = {
      {"directory",
       [](const std::string& lock, const std::string&) {
         ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
       }},
      {"dangling_link",
       [](const std::string& lock, const std::string& target) {
         ASSERT_EQ(symlink((target + "/none").c_str(), lock.c_str()), 0);
       }},
      {"link_to_a_file",
       [](const std::string& lock, const std::string& target) {
         WriteFileOrDie(target + "/file", "kept\n");
         ASSERT_EQ(symlink((target + "/file").c_str(), lock.c_str()), 0);
       }},
      {"link_to_a_directory",
       [](const std::string& lock, const std::string& target) {
         ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
       }},
      {"fifo",
       [](const std::string& lock, const std::string&) {
         ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    TempDir target;
    Prepare(store.path(), before_);
    c.make(store / kProvisionLock, target.path());
    const std::vector<std::string> target_before = ListDir(target.path());
    const std::string log = work_ / (std::string(c.name) + ".log");
    Launch launch = FromInput(x_.ConfigString() + "\n", {"--log", log});
    launch.store = store.path();
    Running run = Start(launch);
    const auto began = Clock::now();
    const Outcome outcome = Finish(&run);
    EXPECT_LT(Clock::now() - began, kSignalBound) << "not at once";
    const std::string verdict =
        VerdictLine("no-lock", "cadmira", "", "reason=not-a-file");
    ExpectAnswer(outcome, kNoLock, verdict, x_.key);
    ExpectLogFrame(log, "start product=cadmira", verdict, x_.key);
    ExpectRecords(store.path(), before_);
    EXPECT_EQ(ListDir(store.path()),
              (std::vector<std::string>{kProvisionLock, kBtFile, kWifiFile,
                                        kInfoFile, kCustom1File}));
    EXPECT_EQ(ListDir(target.path()), target_before);
    if (FileExists(target / "file")) {
      EXPECT_EQ(ReadFileOrDie(target / "file"), "kept\n");
    }
  }
}

// A lock file of another user's that the run may not open: "no-lock
// reason=permission" at once, and the file as it was. Running as an
// unprivileged user, which needs root to set up.
TEST_F(ProvisionAsProcessTest, LockFileOfAnotherUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: the lock file is given to another user and "
                    "the command run as a third";
  }
  constexpr uid_t kRunner = 65534;  // the user the command runs as
  constexpr uid_t kOwner = 65533;   // the lock file's owner
  for (const mode_t mode : {mode_t{0600}, mode_t{0644}}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    const std::string store = dir / "store";
    ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
    Prepare(store, before_);
    for (const std::string& name :
         {std::string(), std::string(kBtFile), std::string(kWifiFile),
          std::string(kInfoFile), std::string(kCustom1File)}) {
      const std::string path = name.empty() ? store : store + "/" + name;
      ASSERT_EQ(chown(path.c_str(), kRunner, kRunner), 0);
    }
    const std::string lock = store + "/" + kProvisionLock;
    WriteFileOrDie(lock, "4242\n", mode);
    ASSERT_EQ(chmod(lock.c_str(), mode), 0);
    ASSERT_EQ(chown(lock.c_str(), kOwner, kOwner), 0);
    Launch launch = FromInput(x_.ConfigString() + "\n");
    launch.store = store;
    launch.run_as = true;
    launch.uid = kRunner;
    launch.gid = kRunner;
    Running run = Start(launch);
    ASSERT_EQ(run.setup_step, 0) << strerror(run.setup_errno);
    const auto began = Clock::now();
    const Outcome outcome = Finish(&run);
    EXPECT_LT(Clock::now() - began, kSignalBound) << "not at once";
    ExpectAnswer(outcome, kNoLock,
                 VerdictLine("no-lock", "cadmira", "", "reason=permission"),
                 x_.key);
    ExpectRecords(store, before_);
    EXPECT_EQ(ReadFileOrDie(lock), "4242\n");
    struct stat st = {};
    ASSERT_EQ(lstat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(ListDir(store),
              (std::vector<std::string>{kProvisionLock, kBtFile, kWifiFile,
                                        kInfoFile, kCustom1File}));
  }
}

// ---------------------------------------------------------------------------
// KILL in the write, then at once a retry with another identity.

// The serial number a product-information record holds: its text up to
// the first ':' (empty for an empty text).
std::string HeldSerial(const std::string& info) {
  const std::string text = info.substr(kInfoTextOffset, kInfoTextSize);
  return text.substr(0, std::min(text.find('\0'), text.find(':')));
}

// A run killed in its write, after `published` of its records are in
// place (the Wi-Fi address, the Bluetooth address, the information text,
// its version, in that order), and at once a retry with another identity:
// the retry's verdict is true of what the store holds, which is what the
// killed run left, and nothing of the killed run writes on.
//
// The store's own lock is the gate: every record and backup is published
// under it, so while the test holds it the store cannot change. The test
// takes it before the run; once the run's first temporary record file is
// written the write has begun; each record to be let through, the test lets
// the lock go, waits for that record's rename into place and takes the lock
// again. The writer (its process id is in the temporary file's name) is then
// held with STOP, and the command killed. Once the retry has answered, any
// process of the killed run still there is let go on, and the store is read
// once every one of them is gone (none holds the descriptor they
// inherited).
TEST_F(ProvisionAsProcessTest, KillInTheWriteThenRetryWithAnotherIdentity) {
  for (int published = 0; published <= 3; ++published) {
    SCOPED_TRACE("killed after " + std::to_string(published) + " records");
    TempDir store;
    Prepare(store.path(), before_);
    HeldLock store_lock(store / kLockFile);
    Watcher watcher;
    watcher.Watch(store.path(), IN_CLOSE_WRITE | IN_MOVED_TO);
    pid_t writer = 0;
    int records_in_place = 0;
    const auto seen = [&](const Watcher::Event& e) {
      if ((e.mask & IN_CLOSE_WRITE) != 0 && writer == 0) {
        writer = TempFileWriter(e.name);
      }
      if ((e.mask & IN_MOVED_TO) != 0 && e.name != kBackupFile &&
          !IsTempFileName(e.name)) {
        ++records_in_place;
      }
    };
    int alive[2];
    ASSERT_EQ(pipe2(alive, O_CLOEXEC), 0);
    Launch killed_launch = FromInput(x_.ConfigString() + "\n");
    killed_launch.store = store.path();
    killed_launch.inherit_fd = alive[1];
    Running killed = Start(killed_launch);
    close(alive[1]);
    bool gated = watcher.Until([&] { return writer != 0; }, seen);
    EXPECT_TRUE(gated) << "the killed run never began its write";
    for (int i = 0; gated && i < published; ++i) {
      store_lock.Release();
      gated = watcher.Until([&] { return records_in_place > i; }, seen);
      EXPECT_TRUE(gated) << "record " << i + 1 << " never put in place";
      store_lock.Acquire();
    }
    if (writer != 0) kill(writer, SIGSTOP);
    ASSERT_EQ(kill(killed.pid, SIGKILL), 0);
    const Outcome gone = Finish(&killed);
    EXPECT_EQ(gone.signal, SIGKILL);
    EXPECT_EQ(gone.out, "");
    // What the killed run left: the records let through (more, if the run
    // got to the lock again before the test did).
    const Records left = Stored(store.path());
    EXPECT_GE(records_in_place, published);
    store_lock.Release();

    Launch retry_launch = FromInput(y_.ConfigString() + "\n");
    retry_launch.store = store.path();
    Running retry = Start(retry_launch);
    const Outcome answer = Finish(&retry);
    const std::string held = HeldSerial(left.info);
    const bool occupied = !held.empty() && held != y_.sn;
    if (occupied) {
      ExpectAnswer(answer, kOccupied,
                   VerdictLine("occupied", "cadmira", y_.sn, "held=" + held),
                   y_.key);
    } else {
      ExpectAnswer(answer, kProvisioned, Provisioned(y_), y_.key);
    }
    if (writer != 0 && writer != killed.pid) kill(writer, SIGCONT);
    const bool all_gone = AllGone(alive[0]);
    EXPECT_TRUE(all_gone) << "a process of the killed run outlived it";
    if (!all_gone && writer != 0) kill(writer, SIGKILL);
    close(alive[0]);
    EXPECT_EQ(writer, killed.pid) << "the write was made by another process";
    ExpectRecords(store.path(), occupied ? left : Written(left, y_));
  }
}

// ---------------------------------------------------------------------------
// Standard input.

// A station that writes the line and keeps its pipe open gets its verdict
// as soon as the line is in, and the command ends without waiting for the
// end of the input: what follows the line stays in the pipe, unread.
TEST_F(ProvisionAsProcessTest, StandardInputHeldOpenAfterTheLine) {
  struct Case {
    const char* name;
    std::string written;  // what the station writes, then holds the pipe
    std::string left;     // what must be left in the pipe
    int status;
    std::string verdict;
    bool writes;  // the store holds the identity afterwards
  };
  const std::string config = x_.ConfigString();
  const std::string long_line = config + std::string(4097 - config.size(), 'f');
  const std::vector<Case> cases = {
      {"lf", config + "\nnext line\n", "next line\n", kProvisioned,
       Provisioned(x_), true},
      {"cr_lf", config + "\r\nnext", "next", kProvisioned, Provisioned(x_),
       true},
      {"too_long", long_line + "tail", "tail", kRefused,
       VerdictLine("refused", "cadmira", "", "reason=too-long"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    Prepare(store.path(), before_);
    Launch launch = FromInput("");
    launch.store = store.path();
    launch.input = Launch::Input::kPipe;
    Running run = Start(launch);
    ASSERT_EQ(write(run.in, c.written.data(), c.written.size()),
              static_cast<ssize_t>(c.written.size()));
    const bool answered = ReadLine(&run, Clock::now() + kGuard);
    EXPECT_TRUE(answered) << "no verdict while the input stays open";
    if (!answered) kill(run.pid, SIGKILL);
    EXPECT_EQ(run.out_text, c.verdict);
    EXPECT_TRUE(WaitExit(&run, Clock::now() + kGuard))
        << "the command waits for the end of its input";
    // What the command did not read.
    ASSERT_EQ(fcntl(run.in_read, F_SETFL, O_NONBLOCK), 0);
    std::string left(8192, '\0');
    const ssize_t n = read(run.in_read, &left[0], left.size());
    left.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(left, c.left);
    ExpectAnswer(Finish(&run), c.status, c.verdict, x_.key);
    ExpectRecords(store.path(), c.writes ? Written(before_, x_) : before_);
  }
}

// ---------------------------------------------------------------------------
// A terminal.

// The terminal's status, whole.
bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0;
}

// A pseudo-terminal whose master tells of every change of the terminal's
// status: in packet mode with EXTPROC set, each tcsetattr on the slave side
// comes to the master as a TIOCPKT_IOCTL packet. (EXTPROC also keeps the
// line discipline from echoing, so it is cleared once echo is off, and
// before anything is typed.)
class Terminal {
 public:
  Terminal() {
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    termios t;
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    t.c_lflag |= EXTPROC;
    EXPECT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    EXPECT_EQ(tcgetattr(slave_, &before_), 0);
    int on = 1;
    EXPECT_EQ(ioctl(master_, TIOCPKT, &on), 0);
  }
  ~Terminal() {
    close(master_);
    close(slave_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int slave() const { return slave_; }
  const termios& before() const { return before_; }
  termios Now() const {
    termios t = {};
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return t;
  }
  const std::string& output() const { return output_; }

  // Reads packets until `done` holds, checking it first and after each
  // packet; the data goes to output(). False at the deadline.
  bool Until(const std::function<bool()>& done) {
    const Clock::time_point deadline = Clock::now() + kGuard;
    while (!done()) {
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, MsLeft(deadline)) != 1) return false;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof(buffer));
      if (n <= 0) return false;
      if (buffer[0] == TIOCPKT_DATA) {
        output_.append(buffer + 1, static_cast<size_t>(n - 1));
      }
    }
    return true;
  }
  // Waits until echo is off, then clears EXTPROC so that the line
  // discipline echoes as the command set it.
  bool WaitForEchoOff() {
    const bool off = Until([&] { return (Now().c_lflag & ECHO) == 0; });
    if (!off) return false;
    termios t = Now();
    t.c_lflag &= ~static_cast<tcflag_t>(EXTPROC);
    return tcsetattr(slave_, TCSANOW, &t) == 0;
  }
  void Type(const std::string& text) {
    EXPECT_EQ(write(master_, text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  termios before_ = {};
  std::string output_;
};

// The key typed on a terminal: the command turns echo off while it reads
// the line, prints no prompt, and sets the terminal back as it was, also
// when the run is interrupted (Ctrl-C typed, TERM, HUP). The terminal shows
// the verdict line only.
TEST_F(ProvisionAsProcessTest, KeyTypedOnATerminal) {
  struct Case {
    const char* name;
    std::string typed;  // after echo is off
    int signal;         // then sent, when not 0
    int status;
    std::string verdict;
    // What the terminal shows before it: the line end typed, echoed (as
    // passwd echoes it) so that the verdict starts a line of its own.
    std::string echoed = "";
  };
  const std::string interrupted =
      VerdictLine("interrupted", "cadmira", "", "step=input");
  const std::vector<Case> cases = {
      {"typed", x_.ConfigString() + "\r", 0, kProvisioned, Provisioned(x_),
       "\r\n"},
      {"ctrl_c", x_.ConfigString().substr(0, 40) + "\x03", 0, kInterrupted,
       interrupted},
      {"term", x_.ConfigString().substr(0, 40), SIGTERM, kInterrupted,
       interrupted},
      {"hup", x_.ConfigString().substr(0, 40), SIGHUP, kInterrupted,
       interrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    Prepare(store.path(), before_);
    Terminal terminal;
    Launch launch = FromInput("");
    launch.store = store.path();
    launch.input = Launch::Input::kTerminal;
    launch.pty_slave = terminal.slave();
    Running run = Start(launch);
    ASSERT_EQ(run.setup_step, 0) << strerror(run.setup_errno);
    const bool echo_off = terminal.WaitForEchoOff();
    EXPECT_TRUE(echo_off) << "echo was never turned off";
    if (!echo_off) {
      kill(run.pid, SIGKILL);
      Finish(&run);
      continue;
    }
    terminal.Type(c.typed);
    if (c.signal != 0) {
      ASSERT_EQ(kill(run.pid, c.signal), 0);
    }
    // On the terminal, output's line ends are CR LF.
    std::string shown = c.verdict;
    shown.insert(shown.size() - 1, "\r");
    shown = c.echoed + shown;
    EXPECT_TRUE(terminal.Until([&] {
      const size_t at = terminal.output().find("result=");
      return at != std::string::npos &&
             terminal.output().find('\n', at) != std::string::npos;
    })) << "no verdict";
    const Outcome outcome = Finish(&run);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(terminal.output(), shown);
    EXPECT_FALSE(Contains(terminal.output(), x_.key.substr(0, 8)));
    EXPECT_TRUE(SameTermios(terminal.Now(), terminal.before()))
        << "the terminal was not set back";
    ExpectRecords(store.path(),
                  c.status == kProvisioned ? Written(before_, x_) : before_);
  }
}

// ---------------------------------------------------------------------------
// CONFIG in the product slot.

// Anything but a product word in the product slot shows as an empty
// product=, in the verdict and in the log's start entry, and is refused with
// reason=product after the line's own checks: the key is in neither, nor on
// standard error, and nothing is written.
TEST_F(ProvisionAsProcessTest, ConfigInTheProductSlot) {
  const std::string config = x_.ConfigString();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;  // standard input, for CONFIG "-"
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"config_twice", {config, config}, "", "product"},
      {"config_then_input", {config, "-"}, config + "\n", "product"},
      // Swapped: the product word in CONFIG's slot has no six fields.
      {"swapped", {config, "cadmira"}, "", "field-count"},
      {"typing_error", {"cadmiro", config}, "", "product"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    const std::string log = work_ / (std::string(c.name) + ".log");
    Launch launch;
    launch.store = store.path();
    launch.args = {"--log", log};
    launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());
    launch.input = Launch::Input::kBytes;
    launch.bytes = c.input;
    Running run = Start(launch);
    const Outcome outcome = Finish(&run);
    const std::string verdict =
        VerdictLine("refused", "", "", "reason=" + c.reason);
    ExpectAnswer(outcome, kRefused, verdict, x_.key);
    ExpectLogFrame(log, "start product=", verdict, x_.key);
    EXPECT_FALSE(Contains(ReadFileOrDie(log), config)) << "logged";
    EXPECT_FALSE(Contains(ReadFileOrDie(log), x_.sn));
    EXPECT_EQ(ListDir(store.path()), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------
// Two stations on one device.

// Two stations on one device at once, each with an identity of its own:
// one run provisions it, the other finds it occupied by that identity, and
// the store holds the one provisioned, whichever came first. With one
// identity both provision it. Repeated: the order of the two varies.
TEST_F(ProvisionAsProcessTest, TwoStationsOneDevice) {
  const Identity a = MakeIdentity(37);
  const Identity b = MakeIdentity(38);
  for (int round = 0; round < 4; ++round) {
    for (const bool same : {false, true}) {
      SCOPED_TRACE(std::to_string(round) + (same ? " same" : " different"));
      const Identity& second = same ? a : b;
      TempDir store;
      Launch first_launch = FromInput(a.ConfigString() + "\n");
      first_launch.store = store.path();
      Launch second_launch = FromInput(second.ConfigString() + "\n");
      second_launch.store = store.path();
      Running runs[2] = {Start(first_launch), Start(second_launch)};
      const Outcome ra = Finish(&runs[0]);
      const Outcome rb = Finish(&runs[1]);
      EXPECT_EQ(ra.err + rb.err, "");
      if (same) {
        EXPECT_EQ(ra.out, Provisioned(a));
        EXPECT_EQ(rb.out, ra.out);
        EXPECT_EQ(RunTool({"-r"}, store.path()).out, ReadReport(a));
        continue;
      }
      const bool a_first = ra.status == kProvisioned;
      const Identity& won = a_first ? a : b;
      const Identity& lost = a_first ? b : a;
      EXPECT_EQ((a_first ? ra : rb).out, Provisioned(won));
      EXPECT_EQ((a_first ? rb : ra).out,
                VerdictLine("occupied", "cadmira", lost.sn, "held=" + won.sn));
      EXPECT_EQ((a_first ? rb : ra).status, kOccupied);
      EXPECT_EQ(RunTool({"-r"}, store.path()).out, ReadReport(won));
    }
  }
}

// ---------------------------------------------------------------------------
// One store spelt four ways.

// Two runs with different identities at once, on one store named two
// different ways: exactly one provisions it, and the other finds it
// occupied by that identity. The test holds the store's own lock until one
// run is in its write and the other has either begun its write too (two
// locks for one store) or logged that it waits for the first: the two
// overlap if the lock lets them.
TEST_F(ProvisionAsProcessTest, OneStoreSpeltFourWaysByTwoRacingRuns) {
  struct Spelling {
    const char* name;
    std::string path;  // in the parent directory; "./store" relative to it
  };
  for (const auto& [first, second] :
       std::vector<std::pair<const char*, const char*>>{{"dir", "dir/"},
                                                        {"dir", "./dir"},
                                                        {"dir", "link"},
                                                        {"dir/", "./dir"},
                                                        {"dir/", "link"},
                                                        {"./dir", "link"}}) {
    SCOPED_TRACE(std::string(first) + " and " + second);
    TempDir parent;
    const std::string store = parent / "store";
    ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
    ASSERT_EQ(symlink("store", (parent / "link").c_str()), 0);
    Prepare(store, before_);
    const std::map<std::string, std::string> spelt = {
        {"dir", store},
        {"dir/", store + "/"},
        {"./dir", "./store"},
        {"link", parent / "link"}};
    HeldLock store_lock(store + "/" + kLockFile);
    Watcher watcher;
    watcher.Watch(store, IN_CLOSE_WRITE);
    watcher.Watch(parent.path(), IN_MODIFY);
    const Identity* ids[2] = {&x_, &y_};
    const char* spellings[2] = {first, second};
    Running runs[2];
    std::string logs[2];
    for (int i = 0; i < 2; ++i) {
      logs[i] = parent / ("run" + std::to_string(i) + ".log");
      Launch launch =
          FromInput(ids[i]->ConfigString() + "\n", {"--log", logs[i]});
      launch.store = spelt.at(spellings[i]);
      launch.cwd = parent.path();
      runs[i] = Start(launch);
    }
    std::vector<pid_t> writers;
    const bool overlapped = watcher.Until(
        [&] {
          if (writers.size() >= 2) return true;
          if (writers.size() != 1) return false;
          for (const std::string& log : logs) {
            if (LogHolds(log, "waits for the run of process ")) return true;
          }
          return false;
        },
        [&](const Watcher::Event& e) {
          const pid_t writer = TempFileWriter(e.name);
          if (writer != 0 && (writers.empty() || writers[0] != writer)) {
            writers.push_back(writer);
          }
        });
    EXPECT_TRUE(overlapped) << "the runs were never both under way";
    store_lock.Release();
    const Outcome outcomes[2] = {Finish(&runs[0]), Finish(&runs[1])};
    const int won = outcomes[0].status == kProvisioned ? 0 : 1;
    const int lost = 1 - won;
    ExpectAnswer(outcomes[won], kProvisioned, Provisioned(*ids[won]),
                 ids[won]->key);
    ExpectAnswer(outcomes[lost], kOccupied,
                 VerdictLine("occupied", "cadmira", ids[lost]->sn,
                             "held=" + ids[won]->sn),
                 ids[lost]->key);
    // (The process id it names is the one in the lock file when it looked,
    // which the holder writes just after it took the lock.)
    EXPECT_TRUE(LogHolds(logs[lost], "waits for the run of process "))
        << ReadFileOrDie(logs[lost]);
    ExpectRecords(store, Written(before_, *ids[won]));
  }
}

// ---------------------------------------------------------------------------
// No /proc.

// In a mount namespace of its own whose /proc is empty, the command
// provisions as anywhere else.
TEST_F(ProvisionAsProcessTest, ProvisionsWithoutProc) {
  if (NVRAM_SANITIZED_COMMAND) {
    GTEST_SKIP() << "the sanitizer runtime needs /proc";
  }
  const std::string log = work_ / "log";
  Launch launch = FromInput(x_.ConfigString() + "\n", {"--log", log});
  launch.empty_proc = true;
  Running run = Start(launch);
  if (run.setup_step == kSetupNamespace) {
    Finish(&run);
    GTEST_SKIP() << "no private mount namespace here: "
                 << strerror(run.setup_errno);
  }
  ASSERT_EQ(run.setup_step, 0) << strerror(run.setup_errno);
  ExpectAnswer(Finish(&run), kProvisioned, Provisioned(x_), x_.key);
  ExpectLogFrame(log, "start product=cadmira", Provisioned(x_), x_.key);
  ExpectRecords(store_.path(), Written(before_, x_));
}

// ---------------------------------------------------------------------------
// TMPDIR.

// Nothing is left in TMPDIR after a run that passes, one that is refused and
// one killed: the first thing it makes there, or the start of its write,
// whichever comes first, is where it is killed; and the test looks once
// every process of the killed run is gone.
TEST_F(ProvisionAsProcessTest, NothingLeftInTmpdir) {
  enum class End { kPasses, kRefused, kKilled };
  for (const End end : {End::kPasses, End::kRefused, End::kKilled}) {
    SCOPED_TRACE(static_cast<int>(end));
    TempDir store;
    Prepare(store.path(), before_);
    TempDir tmp;
    ConfigFields refused = x_.Fields();
    refused.key = "e";
    Launch launch = FromInput(
        (end == End::kRefused ? refused.Joined() : x_.ConfigString()) + "\n");
    launch.store = store.path();
    launch.env["TMPDIR"] = tmp.path();
    int alive[2];
    ASSERT_EQ(pipe2(alive, O_CLOEXEC), 0);
    launch.inherit_fd = alive[1];
    std::unique_ptr<HeldLock> store_lock;
    Watcher watcher;
    if (end == End::kKilled) {
      store_lock = std::make_unique<HeldLock>(store / kLockFile);
      watcher.Watch(tmp.path(), IN_CREATE);
      watcher.Watch(store.path(), IN_CLOSE_WRITE);
    }
    Running run = Start(launch);
    close(alive[1]);
    if (end == End::kKilled) {
      bool seen = false;
      EXPECT_TRUE(watcher.Until([&] { return seen; },
                                [&](const Watcher::Event&) { seen = true; }));
      kill(run.pid, SIGKILL);
    }
    const Outcome outcome = Finish(&run);
    if (store_lock) store_lock->Release();
    EXPECT_TRUE(AllGone(alive[0])) << "a process of the run outlived it";
    close(alive[0]);
    switch (end) {
      case End::kPasses:
        ExpectAnswer(outcome, kProvisioned, Provisioned(x_), x_.key);
        break;
      case End::kRefused:
        ExpectAnswer(outcome, kRefused,
                     VerdictLine("refused", "cadmira", "", "reason=key"),
                     x_.key);
        break;
      case End::kKilled:
        EXPECT_EQ(outcome.signal, SIGKILL);
        break;
    }
    EXPECT_EQ(ListDir(tmp.path()), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------
// The lock held by another process.

// --wait SECONDS bounds the wait for a lock that another process holds (the
// test, with flock and its process id in the file): past it the verdict is
// "busy" with the holder, status 10, and nothing is read or written. A lock
// let go of within the bound is taken.
TEST_F(ProvisionAsProcessTest, WaitBoundsTheWaitForTheLock) {
  struct Case {
    const char* seconds;
    bool released;  // let go of once the run logs that it waits
  };
  for (const Case& c : {Case{"0", false}, Case{"1", false}, Case{"60", true}}) {
    SCOPED_TRACE(c.seconds);
    TempDir store;
    Prepare(store.path(), before_);
    HeldLock lock(store / kProvisionLock, true);
    const std::string log = work_ / ("wait" + std::string(c.seconds) + ".log");
    Watcher watcher;
    watcher.Watch(work_.path(), IN_MODIFY);
    Launch launch = FromInput(x_.ConfigString() + "\n",
                              {"--log", log, "--wait", c.seconds});
    launch.store = store.path();
    const auto began = Clock::now();
    Running run = Start(launch);
    if (c.released) {
      EXPECT_TRUE(watcher.Until([&] {
        return LogHolds(log, WaitsFor(getpid()));
      })) << "it never told that it waits";
      lock.Release();
    }
    const Outcome outcome = Finish(&run);
    const auto took = Clock::now() - began;
    if (c.released) {
      ExpectAnswer(outcome, kProvisioned, Provisioned(x_), x_.key);
      ExpectLogFrame(log, "start product=cadmira", Provisioned(x_), x_.key);
      ExpectRecords(store.path(), Written(before_, x_));
      continue;
    }
    const std::string verdict = VerdictLine(
        "busy", "cadmira", "", "holder=" + std::to_string(getpid()));
    ExpectAnswer(outcome, kBusy, verdict, x_.key);
    ExpectLogFrame(log, "start product=cadmira", verdict, x_.key);
    EXPECT_GE(took, std::chrono::seconds(atoi(c.seconds)));
    EXPECT_LT(took, std::chrono::seconds(atoi(c.seconds)) + kSignalBound);
    ExpectRecords(store.path(), before_);
  }
}

// ---------------------------------------------------------------------------
// Signals and exit statuses.

// Whether signal `sig` is ignored by process `pid` (its status in /proc,
// read by the test).
bool Ignores(pid_t pid, int sig) {
  const std::string status =
      ReadFileOrDie("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("SigIgn:\t");
  if (at == std::string::npos) return false;
  const unsigned long long mask =
      strtoull(status.c_str() + at + 8, nullptr, 16);
  return (mask >> (sig - 1)) & 1;
}

// INT, TERM and HUP while the run reads its line (the station's pipe open
// and empty) or waits for the lock: the verdict "interrupted" with the
// step, status 8, soon, logged. A run started with INT ignored (a shell's
// background job) leaves it ignored: an INT changes nothing, and the run
// goes on once its line comes or the lock is free; TERM still ends it. A
// run killed outright while it reads its line leaves its start entry and
// no lock: a retry at once runs and answers.
TEST_F(ProvisionAsProcessTest, SignalsDuringInputAndLockWait) {
  enum class Where { kInput, kLock };
  struct Case {
    const char* name;
    Where where;
    int sig;
    bool ignore_int;
    int status;        // -1: killed
    std::string step;  // of the verdict "interrupted"
  };
  const std::vector<Case> cases = {
      {"input_int", Where::kInput, SIGINT, false, kInterrupted, "input"},
      {"input_term", Where::kInput, SIGTERM, false, kInterrupted, "input"},
      {"input_hup", Where::kInput, SIGHUP, false, kInterrupted, "input"},
      {"input_kill", Where::kInput, SIGKILL, false, -1, ""},
      {"lock_int", Where::kLock, SIGINT, false, kInterrupted, "lock"},
      {"lock_term", Where::kLock, SIGTERM, false, kInterrupted, "lock"},
      {"lock_hup", Where::kLock, SIGHUP, false, kInterrupted, "lock"},
      {"int_ignored", Where::kLock, SIGINT, true, kProvisioned, ""},
      {"int_ignored_input", Where::kInput, SIGINT, true, kProvisioned, ""},
      {"int_ignored_term", Where::kLock, SIGTERM, true, kInterrupted, "lock"},
      {"int_ignored_input_term", Where::kInput, SIGTERM, true, kInterrupted,
       "input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    Prepare(store.path(), before_);
    std::unique_ptr<HeldLock> lock;
    if (c.where == Where::kLock) {
      lock = std::make_unique<HeldLock>(store / kProvisionLock, true);
    }
    const std::string log = work_ / (std::string(c.name) + ".log");
    Watcher watcher;
    watcher.Watch(work_.path(), IN_MODIFY);
    Launch launch = FromInput(x_.ConfigString() + "\n", {"--log", log});
    launch.store = store.path();
    launch.ignore_int = c.ignore_int;
    if (c.where == Where::kInput) launch.input = Launch::Input::kPipe;
    Running run = Start(launch);
    const std::string event = c.where == Where::kInput
                                  ? "start product=cadmira\n"
                                  : WaitsFor(getpid());
    if (!watcher.Until([&] { return LogHolds(log, event); })) {
      ADD_FAILURE() << "never logged " << event;
      kill(run.pid, SIGKILL);
      Finish(&run);
      continue;
    }
    EXPECT_EQ(Ignores(run.pid, SIGINT), c.ignore_int);
    const auto sent = Clock::now();
    ASSERT_EQ(kill(run.pid, c.sig), 0);
    if (c.sig == SIGKILL) {
      const Outcome killed = Finish(&run);
      EXPECT_EQ(killed.signal, SIGKILL);
      EXPECT_EQ(killed.out, "");
      EXPECT_EQ(killed.err, "");
      Launch retry = FromInput(x_.ConfigString() + "\n");
      retry.store = store.path();
      Running again = Start(retry);
      ExpectAnswer(Finish(&again), kProvisioned, Provisioned(x_), x_.key);
      ExpectRecords(store.path(), Written(before_, x_));
      continue;
    }
    if (c.status == kProvisioned) {
      // An ignored signal is discarded when sent: the line written now, or
      // the lock let go of now, is taken, and the run goes on.
      if (lock) {
        lock->Release();
      } else {
        const std::string line = x_.ConfigString() + "\n";
        ASSERT_EQ(write(run.in, line.data(), line.size()),
                  static_cast<ssize_t>(line.size()));
      }
      ExpectAnswer(Finish(&run), kProvisioned, Provisioned(x_), x_.key);
      ExpectLogFrame(log, "start product=cadmira", Provisioned(x_), x_.key);
      ExpectRecords(store.path(), Written(before_, x_));
      continue;
    }
    const bool answered = ReadLine(&run, sent + kGuard);
    EXPECT_TRUE(answered) << "no verdict after the signal";
    if (!answered) kill(run.pid, SIGKILL);
    EXPECT_LT(Clock::now() - sent, kSignalBound);
    const std::string verdict =
        VerdictLine("interrupted", "cadmira", "", "step=" + c.step);
    ExpectAnswer(Finish(&run), c.status, verdict, x_.key);
    ExpectLogFrame(log, "start product=cadmira", verdict, x_.key);
    ExpectRecords(store.path(), before_);
  }
}

// The answers and exit statuses of the verdicts, end to end: a store
// prepared for each (or a store directory with no records yet), one run,
// its whole output, and what the store holds afterwards.
TEST_F(ProvisionAsProcessTest, ExitStatuses) {
  struct Case {
    const char* name;
    const Identity* stored;  // provisioned first, when not null
    std::vector<std::string> options;
    std::string line;
    int status;
    std::string verdict;
    const Identity* holds;  // afterwards; null: the store as prepared
    // How the string is given: on standard input (CONFIG "-") or on the
    // command line after the options and the product.
    bool on_command_line = false;
    std::string err = "";  // standard error, whole
    bool fresh = false;    // the store's directory holds no records yet
    // The whole command line, standard input /dev/null; empty: options,
    // the product and CONFIG.
    std::vector<std::string> args = {};
  };
  ConfigFields bad_key = x_.Fields();
  bad_key.key = "e";
  const std::vector<Case> cases = {
      {"provisioned",
       nullptr,
       {},
       x_.ConfigString(),
       kProvisioned,
       Provisioned(x_),
       &x_},
      {"provisioned_fresh_store",
       nullptr,
       {},
       x_.ConfigString(),
       kProvisioned,
       Provisioned(x_),
       &x_,
       false,
       "",
       true},
      {"same_again",
       &x_,
       {},
       x_.ConfigString(),
       kProvisioned,
       Provisioned(x_),
       &x_},
      {"verified",
       &x_,
       {"--verify-only"},
       x_.ConfigString(),
       kProvisioned,
       VerdictLine("verified", "cadmira", x_.sn, Addresses(x_)),
       &x_},
      {"verified_on_the_command_line_fresh_store",
       &x_,
       {"--verify-only"},
       x_.ConfigString(),
       kProvisioned,
       VerdictLine("verified", "cadmira", x_.sn, Addresses(x_)),
       &x_,
       true,
       "",
       true},
      {"verify_only_other",
       &y_,
       {"--verify-only"},
       x_.ConfigString(),
       kMismatch,
       VerdictLine("mismatch", "cadmira", x_.sn,
                   "field=serial,version,bt-address,wifi-address,flag,key"),
       &y_},
      {"occupied",
       &y_,
       {},
       x_.ConfigString(),
       kOccupied,
       VerdictLine("occupied", "cadmira", x_.sn, "held=" + y_.sn),
       &y_},
      {"replaced",
       &y_,
       {"--replace"},
       x_.ConfigString(),
       kProvisioned,
       Provisioned(x_),
       &x_},
      {"refused",
       nullptr,
       {},
       bad_key.Joined(),
       kRefused,
       VerdictLine("refused", "cadmira", "", "reason=key"),
       nullptr},
      // A log that takes no byte: told once on standard error,
      // "log=failed" at the end of the verdict, and 6 for a run that
      // passed.
      {"log_cannot_be_written",
       nullptr,
       {"--log", "/dev/full"},
       x_.ConfigString(),
       kLogFailed,
       VerdictLine("provisioned", "cadmira", x_.sn,
                   Addresses(x_) + " log=failed"),
       &x_,
       true,
       "nvram_provision: cannot append to /dev/full\n"},
      // --help: the usage line, status 0, nothing run.
      {"help",
       nullptr,
       {},
       "",
       0,
       std::string(kProvisionUsage) + "\n",
       nullptr,
       false,
       "",
       false,
       {"--help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.err == "nvram_provision: cannot append to /dev/full\n" &&
        access("/dev/full", W_OK) != 0) {
      continue;  // no /dev/full here
    }
    TempDir store;
    if (!c.fresh) Prepare(store.path(), before_);
    if (c.stored != nullptr) {
      Launch first = FromInput(c.stored->ConfigString() + "\n");
      first.store = store.path();
      Running run = Start(first);
      ASSERT_EQ(Finish(&run).status, kProvisioned);
    }
    Launch launch = FromInput(c.line + "\n", c.options);
    launch.store = store.path();
    if (!c.args.empty()) {
      launch.args = c.args;
      launch.input = Launch::Input::kNull;
    } else if (c.on_command_line) {
      launch.args = c.options;
      launch.args.push_back("cadmira");
      launch.args.push_back(c.line);
      launch.input = Launch::Input::kNull;
    }
    Running run = Start(launch);
    ExpectAnswer(Finish(&run), c.status, c.verdict, x_.key, c.err);
    if (c.fresh) {
      EXPECT_EQ(RunTool({"-r"}, store.path()).out, ReadReport(*c.holds));
    } else {
      ExpectRecords(store.path(),
                    c.holds != nullptr ? Written(before_, *c.holds) : before_);
    }
  }
}

// The usage error's message for a tag that is not one.
std::string TagMessage(const std::string& tag) {
  return "the tag \"" + tag +
         "\" is not one: a tag holds letters, digits and ._:- only, and at "
         "least one";
}

// Command lines it refuses: the message and the usage line on standard
// error, the verdict "usage-error" on standard output, status 2, nothing
// run and nothing made.
TEST_F(ProvisionAsProcessTest, UsageErrorsRunNothing) {
  const std::string config = x_.ConfigString();
  const std::string bad_log = work_ / "no/such/dir/log";
  const std::string tool_gone =
      "--tool is gone: nvram_provision is a program and runs no tool";
  struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    std::string product;  // in the verdict
    std::string message;
    std::string input = "";  // standard input, for CONFIG "-"
  };
  const std::vector<UsageCase> cases = {
      {"config_missing",
       {"cadmira"},
       "",
       "expected PRODUCT and CONFIG_STRING, got 1 arguments"},
      {"one_argument_too_many",
       {"cadmira", config, "x"},
       "",
       "expected PRODUCT and CONFIG_STRING, got 3 arguments"},
      {"unknown_option",
       {"--write", "cadmira", config},
       "",
       "unknown option: --write"},
      {"log_without_file", {"--log"}, "", "--log needs a file"},
      {"unwritable_log",
       {"--log", bad_log, "cadmira", config},
       "cadmira",
       "cannot append to the log " + bad_log},
      {"verify_only_and_replace",
       {"--verify-only", "--replace", "cadmira", config},
       "",
       "--verify-only writes nothing: not with --replace"},
      {"replace_and_verify_only",
       {"--replace", "--verify-only", "cadmira", config},
       "",
       "--verify-only writes nothing: not with --replace"},
      {"tag_with_space",
       {"--tag", "slot 2", "cadmira", config},
       "",
       TagMessage("slot 2")},
      {"tag_with_line_break",
       {"--tag", "a\nb", "cadmira", config},
       "",
       TagMessage("a\nb")},
      {"tag_with_equals",
       {"--tag", "a=b", "cadmira", config},
       "",
       TagMessage("a=b")},
      {"tag_with_colon_space",
       {"--tag", "a: b", "cadmira", config},
       "",
       TagMessage("a: b")},
      {"empty_tag", {"--tag", "", "cadmira", config}, "", TagMessage("")},
      {"tag_without_text", {"--tag"}, "", "--tag needs a text"},
      {"tool", {"--tool", "/bin/true", "cadmira", config}, "", tool_gone},
      {"tool_config_from_input",
       {"--tool", "/bin/true", "cadmira", "-"},
       "",
       tool_gone,
       config + "\n"},
      {"wait_without_seconds",
       {"--wait"},
       "",
       "--wait needs a number of seconds"},
      {"wait_negative",
       {"--wait", "-1", "cadmira", config},
       "",
       "the wait \"-1\" is not one: a wait is a whole number of seconds, at "
       "most a year"},
      {"wait_fraction",
       {"--wait", "0.5", "cadmira", config},
       "",
       "the wait \"0.5\" is not one: a wait is a whole number of seconds, at "
       "most a year"},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch;
    launch.store = store_.path();
    launch.args = c.args;
    if (!c.input.empty()) {
      launch.input = Launch::Input::kBytes;
      launch.bytes = c.input;
    }
    Running run = Start(launch);
    ExpectAnswer(
        Finish(&run), kUsageError, VerdictLine("usage-error", c.product, ""),
        x_.key,
        "nvram_provision: " + c.message + "\n" + kProvisionUsage + "\n");
  }
  ExpectRecords(store_.path(), before_);
  EXPECT_EQ(
      ListDir(store_.path()),
      (std::vector<std::string>{kBtFile, kWifiFile, kInfoFile, kCustom1File}));
}

// ---------------------------------------------------------------------------
// Under strace.

const char* Strace() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

// The path a traced call names: its first string argument.
std::string FirstPath(const std::string& line) {
  const size_t open = line.find('"');
  if (open == std::string::npos) return "";
  return line.substr(open + 1, line.find('"', open + 1) - open - 1);
}

// The path a traced call acts on: its first string argument, taken in the
// directory of its first argument when that is a descriptor that strace -y
// shows with its path ("openat(5</store>, \"42.bin\", ...").
std::string CallPath(const std::string& call) {
  const std::string name = FirstPath(call);
  const size_t args = call.find('(');
  if (name.empty() || args == std::string::npos) return name;
  const size_t digits = call.find_first_not_of("0123456789", args + 1);
  if (digits == args + 1 || digits == std::string::npos ||
      call[digits] != '<') {
    return name;
  }
  const size_t end = call.find('>', digits);
  if (end == std::string::npos) return name;
  return call.substr(digits + 1, end - digits - 1) + "/" + name;
}

// Under strace -f, a run makes one execve (its own) and starts no process,
// opens nothing under /proc, makes no FIFO and no file but the store's
// records and its log. So the key, on standard input, is on no command line:
// there is no other process to have one.
TEST_F(ProvisionAsProcessTest, UnderStraceOneProcessAndNoProc) {
  if (NVRAM_SANITIZED_COMMAND) {
    GTEST_SKIP() << "the sanitizer runtime reads /proc and starts a process "
                    "of its own to look for leaks";
  }
  const char* strace = Strace();
  if (strace == nullptr) GTEST_SKIP() << "strace is not installed";
  ConfigFields bad_key = x_.Fields();
  bad_key.key = "e";
  struct Case {
    const char* name;
    std::string line;
    int status;
    std::string verdict;
  };
  const std::vector<Case> cases = {
      {"provisioned", x_.ConfigString(), kProvisioned, Provisioned(x_)},
      {"refused", bad_key.Joined(), kRefused,
       VerdictLine("refused", "cadmira", "", "reason=key")},
  };
  bool paths_unread = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    Prepare(store.path(), before_);
    TempDir tmp;
    const std::string trace = work_ / (std::string(c.name) + ".trace");
    const std::string log = work_ / (std::string(c.name) + ".log");
    Launch launch = FromInput(c.line + "\n", {"--log", log});
    launch.store = store.path();
    launch.env["TMPDIR"] = tmp.path();
    launch.before = {strace,
                     "-f",
                     "-y",
                     "-qq",
                     "-s",
                     "4096",
                     "-o",
                     trace,
                     "-e",
                     "trace=execve,execveat,fork,vfork,clone,clone3,open,"
                     "openat,openat2,creat,mknod,mknodat,mkdir,mkdirat",
                     "--"};
    Running run = Start(launch);
    const Outcome outcome = Finish(&run);
    if (Contains(outcome.err, "Operation not permitted") &&
        !FileExists(trace)) {
      GTEST_SKIP() << "strace may not trace here: " << outcome.err;
    }
    ExpectAnswer(outcome, c.status, c.verdict, x_.key);
    std::istringstream lines(ReadFileOrDie(trace));
    int execs = 0;
    for (std::string line; std::getline(lines, line);) {
      SCOPED_TRACE(line);
      // "PID  call(...)": the process id, padded to a common width.
      const size_t at = line.find_first_not_of("0123456789 ");
      const std::string call = at == std::string::npos ? "" : line.substr(at);
      if (call.rfind("execve(", 0) == 0 || call.rfind("execveat(", 0) == 0) {
        ++execs;
        EXPECT_EQ(FirstPath(call), NVRAM_PROVISION_COMMAND);
        continue;
      }
      const bool process_start =
          call.rfind("fork(", 0) == 0 || call.rfind("vfork(", 0) == 0 ||
          ((call.rfind("clone(", 0) == 0 || call.rfind("clone3(", 0) == 0) &&
           !Contains(call, "CLONE_THREAD"));
      EXPECT_FALSE(process_start) << "a process started";
      const std::string path = CallPath(call);
      if (path.empty() && call.rfind("<...", 0) != 0 &&
          call.find("(AT_FDCWD, 0x") != std::string::npos) {
        // A path strace could not read: the command makes itself
        // non-dumpable, and a tracer without CAP_SYS_PTRACE may then not
        // read its memory.
        paths_unread = true;
      }
      EXPECT_NE(path.rfind("/proc", 0), 0u) << "/proc read";
      EXPECT_FALSE(Contains(call, "S_IFIFO")) << "a FIFO made";
      EXPECT_FALSE(Contains(call, "O_TMPFILE")) << "a temporary file made";
      // A call that failed made nothing (a mkdir of a directory that is
      // there already).
      const bool makes =
          (Contains(call, "O_CREAT") || call.rfind("creat(", 0) == 0 ||
           call.rfind("mkdir", 0) == 0 || call.rfind("mknod", 0) == 0) &&
          !Contains(call, "= -1 ");
      if (makes && !path.empty() && path != log && path != store.path() &&
          path != "/dev/null") {
        EXPECT_EQ(path.rfind(store.path() + "/", 0), 0u) << "made outside";
      }
    }
    EXPECT_EQ(execs, 1);
    EXPECT_FALSE(Contains(ReadFileOrDie(trace), x_.key)) << "the key seen";
    EXPECT_EQ(ListDir(tmp.path()), std::vector<std::string>{});
  }
  if (paths_unread) {
    GTEST_SKIP() << "strace could not read the paths the command opens (a "
                    "non-dumpable process, traced without CAP_SYS_PTRACE): "
                    "only its processes were checked";
  }
}

// ---------------------------------------------------------------------------
// The manual page's examples.

// A line of an mdoc page with roff's escapes "\e", "\-" and "\&" undone.
std::string Unescaped(const std::string& line) {
  std::string text;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      const char next = line[i + 1];
      if (next == 'e' || next == '-' || next == '&') {
        if (next == 'e') text += '\\';
        if (next == '-') text += '-';
        ++i;
        continue;
      }
    }
    text += line[i];
  }
  return text;
}

bool EndsWith(const std::string& text, char c) {
  return !text.empty() && text.back() == c;
}

// The examples of a manual page that the tests run: each ".Bd -literal"
// block right after the line '.\" example run by the tests', in the order
// of the page. In a block, a line "$ COMMAND" starts a command, which goes
// on over the next lines while its last ends with "\" or "|"; the other
// lines are the output it shows, where a line that ends with "\" goes on
// with the next (a verdict line, cut for the page's width).
std::vector<ShellExample> ManExamples(const std::string& page) {
  std::vector<ShellExample> commands;
  bool marked = false, in_block = false, continued = false, joined = false;
  size_t at = 0;
  while (at < page.size()) {
    size_t end = page.find('\n', at);
    if (end == std::string::npos) end = page.size();
    const std::string raw = page.substr(at, end - at);
    at = end + 1;
    if (!in_block) {
      if (marked && raw.rfind(".Bd -literal", 0) == 0) in_block = true;
      marked = raw == ".\\\" example run by the tests";
      continue;
    }
    if (raw == ".Ed") {
      in_block = continued = joined = false;
      continue;
    }
    std::string line = Unescaped(raw);
    if (continued) {
      commands.back().command += "\n" + line;
      continued = EndsWith(line, '\\') || EndsWith(line, '|');
    } else if (line.rfind("$ ", 0) == 0) {
      commands.push_back({line.substr(2), ""});
      continued = EndsWith(line, '\\') || EndsWith(line, '|');
      joined = false;
    } else if (!commands.empty()) {
      joined = EndsWith(line, '\\');
      if (joined) line.pop_back();
      commands.back().output += joined ? line : line + "\n";
    }
  }
  return commands;
}

TEST(ManExamples, TakesTheMarkedBlocksCommandsAndOutputs) {
  const std::string page =
      ".Sh EXAMPLES\n"
      ".Bd -literal\n"
      "$ not marked\n"
      ".Ed\n"
      ".\\\" example run by the tests\n"
      ".Bd -literal\n"
      "$ printf '%s\\en' a\\-b \\e\n"
      "  c |\n"
      "  cat\n"
      "a\\-b\n"
      "c\n"
      "$ echo x\\&\n"
      "one \\e\n"
      "line\n"
      "$ true\n"
      ".Ed\n"
      ".Pp\n"
      ".\\\" example run by the tests\n"
      ".Pp\n"
      ".Bd -literal\n"
      "$ not right after the mark\n"
      ".Ed\n"
      ".\\\" example run by the tests\n"
      ".Bd -literal\n"
      "$ echo $?\n"
      "0\n"
      ".Ed\n";
  const std::vector<ShellExample> want = {
      {"printf '%s\\n' a-b \\\n  c |\n  cat", "a-b\nc\n"},
      {"echo x", "one line\n"},
      {"true", ""},
      {"echo $?", "0\n"},
  };
  EXPECT_EQ(ManExamples(page), want);
}

// The examples of nvram_provision(1) that it marks, run as one session of
// the shell in a directory of their own, the built command on PATH: each
// command's output is what the page shows.
TEST_F(ProvisionAsProcessTest, ManualPageExamples) {
  const std::vector<ShellExample> commands =
      ManExamples(ReadFileOrDie(NVRAM_SOURCE_DIR "/man/nvram_provision.1"));
  ASSERT_GE(commands.size(), 10u);
  ASSERT_EQ(mkdir((work_ / "bin").c_str(), 0755), 0);
  ASSERT_EQ(
      symlink(NVRAM_PROVISION_COMMAND, (work_ / "bin/nvram_provision").c_str()),
      0);
  TempDir store;  // no records yet
  const ExampleSession ran = RunExampleSession(
      commands, work_.path(),
      "PATH='" + work_.path() + "/bin':$PATH; export PATH\n", store.path());
  EXPECT_EQ(ran.result.out, ran.want);
  EXPECT_EQ(ran.result.err, "");
  EXPECT_EQ(ran.result.exit_status, 0);
}

}  // namespace
}  // namespace nvram_test
