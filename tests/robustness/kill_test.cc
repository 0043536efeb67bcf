// Crash at any instant: write runs killed with SIGKILL.
//  - At chosen points: a forked child runs the write command on a store
//    whose StoreFs kills the child just before, or just after, its n-th
//    file-system call, for every n the run makes: the record write (temp
//    file, write, fsync, rename, directory sync) and the backup alike.
//  - At random moments: the built tool is started and killed after a random
//    delay within its usual run time.
// After each kill every record file is whole and the store as a whole is
// one the run passes through (the records before it, after each record
// write of it, with the backup at most one write behind), the backup's
// checksum holds, and the next run of the tool completes normally, stores
// exactly its identity and leaves no temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "bounded_read.h"
#include "expected_output.h"
#include "forwarding_fs.h"
#include "front_end.h"
#include "process_store.h"
#include "record_store.h"
#include "store_files.h"
#include "temp_dir.h"
#include "tool_runner.h"

namespace nvram_test {
namespace {

// Kills its process around its n-th call.
class KillFs final : public ForwardingFs {
 public:
  KillFs(int kill_at, bool after) : kill_at_(kill_at), after_(after) {}
  int calls() const { return calls_; }
  // Calls that change the store (or may: a write, a close that flushes).
  const std::vector<int>& changing_calls() const { return changing_; }

 private:
  bool Before(Call& call) override {
    if (Changes(call)) changing_.push_back(calls_);
    here_ = calls_++ == kill_at_;
    if (here_ && !after_) raise(SIGKILL);
    return true;
  }
  void After(const Call& /*call*/, long /*result*/) override {
    if (here_ && after_) raise(SIGKILL);
  }
  static bool Changes(const Call& call) {
    switch (call.kind) {
      case Kind::kOpen:
        return (call.flags & O_CREAT) != 0;
      case Kind::kWrite:
      case Kind::kFsync:
      case Kind::kClose:
      case Kind::kRename:
      case Kind::kUnlink:
      case Kind::kMkdir:
      case Kind::kFlock:
        return true;
      default:
        return false;
    }
  }

  int kill_at_;
  bool after_;
  int calls_ = 0;
  bool here_ = false;
  std::vector<int> changing_;
};

// The stores a write run of `id` passes through, one record write at a time.
std::vector<Records> Stages(const Records& before, const Identity& id) {
  std::vector<Records> stages = {before};
  Records stage = before;
  const Records after = WithIdentity(before, id);
  stage[kWifiFile] = after.at(kWifiFile);
  stages.push_back(stage);
  stage[kBtFile] = after.at(kBtFile);
  stages.push_back(stage);
  stage[kInfoFile] = InfoRecordWithText(before.at(kInfoFile), id);
  stages.push_back(stage);
  stages.push_back(after);
  return stages;
}

// Empty when the store in `dir` is one that a run through `stages` leaves
// when it is killed, else what is wrong. A record file may be missing only
// where `may_miss` names it, before the run restored it.
std::string CheckKilledStore(const std::string& dir,
                             const std::vector<Records>& stages,
                             const std::string& may_miss = "",
                             int* stage_found = nullptr) {
  Records records;
  std::string backup_image;
  for (const auto& file : ReadStoreFiles(dir)) {
    if (file.first == kBackupFile) {
      backup_image = file.second;
    } else if (file.first != kLockFile && !IsTempFileName(file.first)) {
      records[file.first] = file.second;
    }
  }
  Records backup;
  if (!DecodeBackupImage(backup_image, &backup))
    return "backup.bin does not decode";
  for (size_t i = 0; i < stages.size(); ++i) {
    Records expected = stages[i];
    if (!may_miss.empty() && i == 0 && !records.count(may_miss)) {
      expected.erase(may_miss);
    }
    if (records != expected) continue;
    if (stage_found != nullptr) *stage_found = static_cast<int>(i);
    if (backup == stages[i] || (i > 0 && backup == stages[i - 1])) return "";
    return "records of stage " + std::to_string(i) +
           " with a backup of none of the stages before";
  }
  std::string what = "records of no stage:";
  for (const auto& record : records) {
    int stage = -1;
    for (size_t i = 0; i < stages.size(); ++i) {
      if (stages[i].count(record.first) &&
          stages[i].at(record.first) == record.second) {
        stage = static_cast<int>(i);
      }
    }
    what += " " + record.first +
            (stage < 0 ? "=torn" : "=stage" + std::to_string(stage));
  }
  return what;
}

// Runs the tool with `next` on the store and checks everything it leaves;
// `before` becomes the records it leaves. Empty when all holds.
std::string RunNext(const std::string& dir, Records* before,
                    const Identity& next) {
  Records records;
  std::string old_image;
  for (const auto& file : ReadStoreFiles(dir)) {
    if (file.first == kBackupFile) {
      old_image = file.second;
    } else if (file.first != kLockFile && !IsTempFileName(file.first)) {
      records[file.first] = file.second;
    }
  }
  // A missing identity record is restored from the backup; the run never
  // opens custom1, and the backup keeps its copy of it.
  Records old_backup;
  DecodeBackupImage(old_image, &old_backup);
  for (const char* name : {kWifiFile, kBtFile, kInfoFile}) {
    if (!records.count(name)) records[name] = old_backup.at(name);
  }
  const Records expected = WithIdentity(records, next);
  Records expected_backup = expected;
  if (!expected_backup.count(kCustom1File)) {
    expected_backup[kCustom1File] = old_backup.at(kCustom1File);
  }

  const ToolResult result =
      RunTool({"-w", next.ProductWord(), next.ConfigString()}, dir);
  std::string faults;
  if (result.out != SuccessOutput(next))
    faults += "next run printed:\n" + result.out;
  if (!result.err.empty() || result.exit_status != 0)
    faults += "next run did not end normally\n";
  Records after;
  std::string backup_image;
  for (const auto& file : ReadStoreFiles(dir)) {
    if (file.first == kBackupFile) {
      backup_image = file.second;
    } else if (IsTempFileName(file.first)) {
      faults += "a temporary file survived the next run: " + file.first + "\n";
    } else if (file.first != kLockFile) {
      after[file.first] = file.second;
    }
  }
  if (after != expected) faults += "the next run did not store its identity\n";
  if (backup_image != BackupOf(expected_backup)) {
    faults += "the backup after the next run is not the records\n";
  }
  *before = after;
  return faults;
}

struct KillPoint {
  int call;
  bool after;
};

enum class Start { kPopulated, kRecordMissing };

class ChosenPointKillTest : public ::testing::TestWithParam<Start> {};

TEST_P(ChosenPointKillTest, EveryCallOfTheRunSurvivesAKill) {
  const Records base = BaseRecords(31);
  const Identity id = MakeIdentity(41);
  const Identity next = MakeIdentity(42);
  const std::string missing =
      GetParam() == Start::kRecordMissing ? kWifiFile : "";
  auto prepare = [&](const std::string& dir) {
    WriteStore(dir, base);
    WriteFileOrDie(dir + "/.tmp.2147480001.3.1.bin", "left by a dead run");
    if (!missing.empty()) unlink((dir + "/" + missing).c_str());
  };

  // Killed runs lose nothing that a kill can take.
  UseMemoryTempDirs();
  // How many calls a whole run makes, and which of them change the store.
  int calls = 0;
  std::vector<int> changing;
  {
    TempDir store;
    prepare(store.path());
    KillFs counter(-1, false);
    nvram_standin::RecordStore record_store(store.path(), counter);
    nvram_standin::SetProcessStoreForTesting(&record_store);
    testing::internal::CaptureStdout();
    DoWrite(id.type, id.ConfigString().c_str());
    ASSERT_EQ(testing::internal::GetCapturedStdout(), SuccessOutput(id));
    nvram_standin::SetProcessStoreForTesting(nullptr);
    calls = counter.calls();
    changing = counter.changing_calls();
  }
  ASSERT_GT(calls, 50);

  std::vector<KillPoint> points;
  for (int call = 0; call < calls; ++call) points.push_back({call, false});
  for (int call : changing) points.push_back({call, true});
  const std::vector<Records> stages = Stages(base, id);
  int kills = 0, failures = 0;
  for (const KillPoint& point : points) {
    TempDir store;
    prepare(store.path());
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, STDOUT_FILENO);
      KillFs fs(point.call, point.after);
      nvram_standin::RecordStore record_store(store.path(), fs);
      nvram_standin::SetProcessStoreForTesting(&record_store);
      DoWrite(id.type, id.ConfigString().c_str());
      fflush(stdout);
      _exit(0);
    }
    int status = 0;
    ASSERT_TRUE(ReapBefore(pid, Clock::now() + Guard(), &status))
        << "the write did not end within the guard";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "call " << point.call << " was not reached";
    ++kills;
    std::string faults = CheckKilledStore(store.path(), stages, missing);
    Records records;
    if (faults.empty()) faults = RunNext(store.path(), &records, next);
    if (!faults.empty() && ++failures <= 5) {
      ADD_FAILURE() << "killed " << (point.after ? "after" : "before")
                    << " call " << point.call << " of " << calls << ":\n"
                    << faults;
    }
  }
  EXPECT_EQ(failures, 0);
  printf(
      "[  FIGURES ] chosen-point kills (%s store): %d kills, before each of "
      "%d calls and after each of the %zu that change the store, %d with a "
      "fault\n",
      missing.empty() ? "populated" : "record-missing", kills, calls,
      changing.size(), failures);
}

INSTANTIATE_TEST_SUITE_P(Stores, ChosenPointKillTest,
                         ::testing::Values(Start::kPopulated,
                                           Start::kRecordMissing),
                         [](const ::testing::TestParamInfo<Start>& info) {
                           return info.param == Start::kPopulated
                                      ? "Populated"
                                      : "RecordMissing";
                         });

TEST(RandomKillTest, RunsKilledAtRandomMomentsLoseNothing) {
  constexpr int kKills = 200;
  // On disk, where fsync takes time, the record writes are a good part of
  // a run.
  TempDir store;
  Records records = BaseRecords(51);
  WriteStore(store.path(), records);

  // The shortest run time, to spread the kills over the run.
  double run_seconds = 1.0;
  for (int i = 0; i < 5; ++i) {
    const Identity id = MakeIdentity(60 + i);
    const auto start = std::chrono::steady_clock::now();
    const ToolResult result =
        RunTool({"-w", id.ProductWord(), id.ConfigString()}, store.path());
    run_seconds = std::min(
        run_seconds,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count());
    ASSERT_EQ(result.out, SuccessOutput(id));
    records = WithIdentity(records, id);
  }

  std::mt19937 random(20240601);
  // The kills fall in a window that adapts: runs vary in length, a kill
  // after the run ended tests nothing, and most of a run is start-up and
  // checking the string before the first record write. The window's end
  // moves in when a run finished first; its start moves out when a kill came
  // before the run had touched the store.
  double lo = 0.0, hi = run_seconds;
  int kills = 0, finished = 0, failures = 0, with_temp = 0;
  int at_stage[5] = {};
  for (int i = 0; i < kKills; ++i) {
    const Identity id = MakeIdentity(100 + 2 * i);
    const Identity next = MakeIdentity(101 + 2 * i);
    const std::vector<Records> stages = Stages(records, id);
    Child child =
        StartTool({"-w", id.ProductWord(), id.ConfigString()}, store.path());
    const double delay = std::uniform_real_distribution<double>(lo, hi)(random);
    struct timespec pause;
    pause.tv_sec = static_cast<time_t>(delay);
    pause.tv_nsec =
        static_cast<long>((delay - static_cast<double>(pause.tv_sec)) * 1e9);
    nanosleep(&pause, nullptr);
    kill(child.pid, SIGKILL);
    const ToolResult result = FinishTool(&child);
    int stage = -1;
    std::string faults = CheckKilledStore(store.path(), stages, "", &stage);
    if (result.signal == SIGKILL) {
      ++kills;
      if (stage == 0 && TempFilesIn(store.path()).empty()) {
        lo = std::min(lo + 0.02 * hi, 0.9 * hi);
      } else {
        hi *= 1.02;
      }
    } else {
      ++finished;  // it was done before the kill came
      hi *= 0.9;
      lo = std::min(lo, 0.9 * hi);
    }
    if (result.signal == SIGKILL && stage >= 0) ++at_stage[stage];
    if (result.signal == SIGKILL && !TempFilesIn(store.path()).empty())
      ++with_temp;
    if (faults.empty()) faults = RunNext(store.path(), &records, next);
    if (!faults.empty()) {
      if (++failures <= 5)
        ADD_FAILURE() << "kill after " << delay << " s:\n" << faults;
      // Go on from whatever is there.
      WriteStore(store.path(), records = BaseRecords(51));
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(kills, kKills / 2);
  printf(
      "[  FIGURES ] random kills: %d runs killed, %d finished first "
      "(run time %.1f ms); killed after 0-4 record writes: %d %d %d %d %d, "
      "%d leaving a temporary file; %d with a fault\n",
      kills, finished, run_seconds * 1e3, at_stage[0], at_stage[1], at_stage[2],
      at_stage[3], at_stage[4], with_temp, failures);
}

}  // namespace
}  // namespace nvram_test
