// fork() beside the store's calls, as a daemon that starts workers does: a
// child forked while another thread has a write in flight (opened, not yet
// closed) or is inside a call of the store may use the store at once, and
// ends with exit() without touching the parent's files; the parent's write
// still answers 1 and is stored. Run under ThreadSanitizer too (the ctest
// label "threads").
#include "mw/utils/NVRamHelper"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "forwarding_fs.h"
#include "own_process.h"
#include "process_store.h"
#include "record_store.h"
#include "records.h"
#include "temp_dir.h"

// Under ThreadSanitizer: the child of a fork has none of its parent's
// threads, yet counts the writer thread, which its parent joins, as one it
// never joined, and would fail its exit() for that leak. Data races are
// reported as ever.
extern "C" const char* __tsan_default_options() {
  return "report_thread_leaks=0";
}

namespace nvram_test {
namespace {

using kelo_middleware::NVRamHelper;

const Address kMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
void Send(int fd, char byte) {
  if (write(fd, &byte, 1) != 1) abort();
}

// Where the writer thread stops so that the fork comes beside its write.
enum class Pause {
  kWriteInFlight,  // in the output function, on "write wifi mac:..."
  kInsideCall,     // inside Close, in the rename, under the store's mutex
};

struct Pipes {
  int paused[2] = {-1, -1};  // the writer says it has stopped
  int resume[2] = {-1, -1};  // and goes on once it reads a byte
};
Pipes pipes;
Pause pause_at;

// The real file system; the first rename of a record, when the pause is
// there, stops until told to go on.
class PausingFs final : public ForwardingFs {
 public:
  bool armed = false;
  int RenameAt(int dir_fd, const std::string& from,
               const std::string& to) override {
    if (armed && pause_at == Pause::kInsideCall) {
      armed = false;
      Send(pipes.paused[1], 'p');
      ReadByteWithin(pipes.resume[0]);
    }
    return ForwardingFs::RenameAt(dir_fd, from, to);
  }
};

void PauseOnMacLine(void* /*context*/, const char* text, size_t /*length*/) {
  if (pause_at == Pause::kWriteInFlight &&
      std::string(text).rfind("write wifi mac:", 0) == 0) {
    Send(pipes.paused[1], 'p');
    ReadByteWithin(pipes.resume[0]);
  }
}

// The fork handler of the test, registered after the store's: it runs
// first before a fork, and lets a writer that stopped inside a call go on,
// so that the store's own handler has a call in progress to wait for.
bool resume_in_prepare = false;
void ResumeBeforeFork() {
  if (resume_in_prepare) {
    resume_in_prepare = false;
    Send(pipes.resume[1], 'g');
  }
}

// Runs in a process of its own (the store's objects made afresh there): a
// writer thread writes the Wi-Fi address, stopping at `pause`; meanwhile a
// child is forked that reads through the store and calls exit(). "" when
// all held, else what did not.
std::string ForkBesideAWrite(const std::string& dir, Pause pause) {
  pause_at = pause;
  if (pipe2(pipes.paused, O_CLOEXEC) != 0 || pipe2(pipes.resume, O_CLOEXEC))
    return "pipe failed";
  // Static, as the process's own store is: exit() destroys it.
  static PausingFs fs;
  static nvram_standin::RecordStore store(dir, fs);
  nvram_standin::SetProcessStoreForTesting(&store);
  pthread_atfork(ResumeBeforeFork, nullptr, nullptr);
  NVRamHelper::SetOutputFunction(PauseOnMacLine, nullptr);
  fs.armed = true;

  int written = -1;
  std::thread writer([&] {
    written = NVRamHelper::WriteWifiMac(
        reinterpret_cast<const char*>(kMac.data()), 6);
  });
  std::string problems;
  if (ReadByteWithin(pipes.paused[0]) != 'p')
    problems += "writer never paused\n";
  // The child holds `ended`'s write end until it ends.
  int ended[2];
  if (pipe2(ended, O_CLOEXEC) != 0) return "pipe failed";
  resume_in_prepare = pause == Pause::kInsideCall;
  const pid_t child = fork();
  if (child == 0) {
    close(ended[0]);
    char mac[6];
    const int read = NVRamHelper::ReadWifiMac(mac, 6);
    exit(read == 1 ? 0 : 3);
  }
  close(ended[1]);
  if (pause == Pause::kWriteInFlight) Send(pipes.resume[1], 'g');
  if (child < 0) return problems + "fork failed";
  // The child's end: its pipe closed, within half the bound (so that this
  // process, itself waited for within the bound, reports a hung child and
  // kills it).
  int status = 0;
  if (!ReadyWithin(ended[0], kEventBoundMs / 2)) {
    problems += "the child hung\n";
    kill(child, SIGKILL);
  }
  waitpid(child, &status, 0);
  close(ended[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    problems += "the child's read failed\n";
  writer.join();
  if (written != 1) problems += "the parent's write answered 0\n";
  const std::string expected =
      WithWifiMac(std::string(kWifiRecordSize, '\0'), kMac);
  if (ReadFileOrDie(dir + "/" + kWifiFile) != expected)
    problems += "the parent's write was not stored\n";
  for (const std::string& name : ListDir(dir)) {
    if (IsTempFileName(name)) problems += "left behind: " + name + "\n";
  }
  return problems;
}

class StoreForkTest : public ::testing::TestWithParam<Pause> {};

TEST_P(StoreForkTest, ChildUsesTheStoreAndTouchesNotTheParentsWrite) {
  TempDir tmp;
  const std::string dir = tmp / "store";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  WriteFileOrDie(dir + "/" + kWifiFile, std::string(kWifiRecordSize, '\0'));
  EXPECT_EQ(
      InProcessOfItsOwn([&] { return ForkBesideAWrite(dir, GetParam()); }), "");
}

INSTANTIATE_TEST_SUITE_P(
    Pauses, StoreForkTest,
    ::testing::Values(Pause::kWriteInFlight, Pause::kInsideCall),
    [](const ::testing::TestParamInfo<Pause>& info) {
      return std::string(info.param == Pause::kWriteInFlight ? "WriteInFlight"
                                                             : "InsideCall");
    });

}  // namespace
}  // namespace nvram_test
