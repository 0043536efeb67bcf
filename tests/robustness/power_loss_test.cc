// Lost power. A write run goes through a PowerCutFs, which records at every
// file-system call the states that a power cut just then could leave; each
// state is then checked and "rebooted":
//  - every record file is whole and holds its content from before the run
//    or one the run stored, and never anything older than what the store
//    had already acknowledged (a close that returned true);
//  - backup.bin, when present, is whole with its checksum, and never older
//    than the last backup that returned 1;
//  - the next read run reports exactly what the records hold and leaves no
//    temporary file; the next write run completes and stores exactly its
//    identity, with a backup of exactly the records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "capture_stdout.h"
#include "expected_output.h"
#include "forwarding_fs.h"
#include "front_end.h"
#include "power_cut_fs.h"
#include "process_store.h"
#include "record_store.h"
#include "store_check.h"
#include "store_files.h"
#include "store_platform.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

using nvram_standin::RecordStore;

// The real file system without fsync, for the runs after a power cut, which
// only need to see what is on disk.
class NoSyncFs final : public ForwardingFs {
 public:
  int Fsync(int /*fd*/) override { return 0; }
};

// Contents a file had, in order: what it held before the run, then what
// each acknowledged write left, with the call count at which it returned.
struct History {
  bool absent_at_start = false;
  std::vector<std::string> before;  // any of these, before the first ack
  std::vector<std::pair<std::string, int>> acked;

  // Empty when a power cut after `step` calls may leave `data` (nullopt:
  // no file), else why not.
  std::string Check(const std::optional<std::string>& data, int step) const {
    size_t first = 0;  // first ack not yet returned at `step`
    bool any_acked = false;
    for (size_t i = 0; i < acked.size(); ++i) {
      if (acked[i].second <= step) {
        first = i;
        any_acked = true;
      }
    }
    if (!data) {
      return !any_acked && absent_at_start ? "" : "missing";
    }
    if (!any_acked) {
      for (const std::string& b : before) {
        if (*data == b) return "";
      }
    }
    for (size_t i = first; i < acked.size(); ++i) {
      if (*data == acked[i].first) return "";
    }
    for (size_t i = 0; i < first; ++i) {
      if (*data == acked[i].first) return "older than an acknowledged write";
    }
    for (const std::string& b : before) {
      if (*data == b) return "older than an acknowledged write";
    }
    return "neither old nor new content (" + std::to_string(data->size()) +
           " bytes)";
  }
};

std::string ReadPathOrEmpty(const std::string& path) {
  std::string data;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) {
    data.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

// Serves the record functions from one RecordStore and notes every
// acknowledged record write and backup.
class RecordingPlatform final : public StorePlatform {
 public:
  RecordingPlatform(RecordStore& store, PowerCutFs& fs,
                    std::map<std::string, History>* histories)
      : StorePlatform(store), fs_(fs), histories_(histories) {}

  bool CloseFileDesc(F_ID file_id) override {
    const bool closed = StorePlatform::CloseFileDesc(file_id);
    if (closed && !file_id.bIsRead) {
      const std::string name = nvram_standin::RecordFileName(file_id.ifile_lid);
      (*histories_)[name].acked.push_back(
          {ReadPathOrEmpty(store().PathOf(name)), fs_.steps()});
    }
    return closed;
  }
  int BackupAll() override {
    const int result = StorePlatform::BackupAll();
    if (result == 1) {
      (*histories_)[kBackupFile].acked.push_back(
          {ReadPathOrEmpty(store().PathOf(kBackupFile)), fs_.steps()});
    }
    return result;
  }

 private:
  PowerCutFs& fs_;
  std::map<std::string, History>* histories_;
};

enum class Start { kPopulated, kFresh, kRecordMissing };

struct Scenario {
  const char* name;
  Start start;
};
// Names the case in test listings.
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

const char* const kIdentityRecords[] = {kWifiFile, kBtFile, kInfoFile};

int LidOf(const std::string& name) { return atoi(name.c_str()); }

std::string DefaultOf(const std::string& name) {
  return nvram_standin::DefaultContent(*nvram_standin::FindRecord(LidOf(name)));
}

// The records a run after the cut works on: each file that is whole, else
// the backup's copy, else the default content.
Records EffectiveRecords(const CrashState& state) {
  Records backup;
  auto image = state.files.find(kBackupFile);
  if (image != state.files.end()) DecodeBackupImage(image->second, &backup);
  Records records;
  for (const char* name : kIdentityRecords) {
    auto file = state.files.find(name);
    if (file != state.files.end()) {
      records[name] = file->second;
    } else if (backup.count(name)) {
      records[name] = backup[name];
    } else {
      records[name] = DefaultOf(name);
    }
  }
  return records;
}

class PowerLossTest : public ::testing::TestWithParam<Scenario> {
 protected:
  // Checks one crash state and reboots it; empty when all holds.
  std::string CheckAndReboot(const CrashState& state,
                             const std::map<std::string, History>& histories,
                             const Identity& next) {
    std::string faults;
    auto note = [&](const std::string& what) { faults += what + "\n"; };
    for (const auto& history : histories) {
      std::optional<std::string> data;
      if (state.files.count(history.first))
        data = state.files.at(history.first);
      const std::string fault = history.second.Check(data, state.step);
      if (!fault.empty()) note(history.first + ": " + fault);
    }
    if (!faults.empty()) return faults;

    TempDir root;
    const std::string dir = root / "store";
    if (state.dir_exists) {
      mkdir(dir.c_str(), 0700);
      for (const auto& file : state.files)
        WriteFileOrDie(dir + "/" + file.first, file.second);
    }
    const Records effective = EffectiveRecords(state);
    NoSyncFs fs;
    RecordStore store(dir, fs);
    nvram_standin::SetProcessStoreForTesting(&store);
    {
      CaptureStdout capture;
      DoRead();
      const std::string out = capture.Finish();
      if (out != ReadReportOf(effective))
        note("read after the cut printed:\n" + out);
    }
    if (!TempFilesIn(dir).empty()) {
      note("a temporary file survived the next run: " + TempFilesIn(dir)[0]);
    }
    {
      CaptureStdout capture;
      DoWrite(next.type, next.ConfigString().c_str());
      const std::string out = capture.Finish();
      if (out != SuccessOutput(next))
        note("write after the cut printed:\n" + out);
    }
    nvram_standin::SetProcessStoreForTesting(nullptr);

    const Records expected = WithIdentity(effective, next);
    Records expected_backup = expected;
    const auto custom1 = state.files.find(kCustom1File);
    Records old_backup;
    if (state.files.count(kBackupFile)) {
      DecodeBackupImage(state.files.at(kBackupFile), &old_backup);
    }
    if (custom1 != state.files.end() && custom1->second.size() == 7) {
      expected_backup[kCustom1File] = custom1->second;
    } else if (old_backup.count(kCustom1File)) {
      expected_backup[kCustom1File] = old_backup[kCustom1File];
    }
    for (const char* name : kIdentityRecords) {
      if (ReadPathOrEmpty(dir + "/" + name) != expected.at(name)) {
        note(std::string(name) + " after the next write is not its identity");
      }
    }
    Records backup;
    if (!DecodeBackupImage(ReadPathOrEmpty(dir + "/" + kBackupFile), &backup) ||
        backup != expected_backup) {
      note("backup after the next write does not hold the records");
    }
    if (!TempFilesIn(dir).empty())
      note("a temporary file survived a write run");
    return faults;
  }
};

TEST_P(PowerLossTest, EveryCutLeavesOldOrNewAndTheNextRunsComplete) {
  TempDir root;
  const std::string dir = root / "store";
  const Records base = BaseRecords(11);
  std::map<std::string, History> histories;
  if (GetParam().start != Start::kFresh) {
    mkdir(dir.c_str(), 0700);
    WriteStore(dir, base);
    // A temporary file left by a process that died long ago.
    WriteFileOrDie(dir + "/.tmp.2147480001.0.42.bin", "half a rec");
  }
  if (GetParam().start == Start::kRecordMissing)
    unlink((dir + "/" + kWifiFile).c_str());
  for (const auto& record : base) {
    History& history = histories[record.first];
    if (GetParam().start == Start::kFresh ||
        (GetParam().start == Start::kRecordMissing &&
         record.first == kWifiFile)) {
      history.absent_at_start = true;
      history.before = {DefaultOf(record.first)};
      if (GetParam().start == Start::kRecordMissing)
        history.before.push_back(record.second);
    } else {
      history.before = {record.second};
    }
  }
  History& backup_history = histories[kBackupFile];
  backup_history.absent_at_start = GetParam().start == Start::kFresh;
  if (GetParam().start != Start::kFresh)
    backup_history.before = {BackupOf(base)};
  // The run may create the custom1 record only in a fresh store, and never
  // writes it.
  if (GetParam().start == Start::kFresh) histories.erase(kCustom1File);

  const Identity id = MakeIdentity(21);
  PowerCutFs fs(dir);
  {
    RecordStore store(dir, fs);
    RecordingPlatform platform(store, fs, &histories);
    CaptureStdout capture;
    DoWrite(id.type, id.ConfigString().c_str());
    ASSERT_EQ(capture.Finish(), SuccessOutput(id));
  }
  fs.RecordStateNow();

  const Identity next = MakeIdentity(22);
  int failures = 0;
  for (const CrashState& state : fs.states()) {
    const std::string faults = CheckAndReboot(state, histories, next);
    if (!faults.empty() && ++failures <= 5) {
      ADD_FAILURE() << state.how << (state.dir_exists ? "" : " (no store)")
                    << ":\n"
                    << faults;
    }
  }
  EXPECT_EQ(failures, 0) << "of " << fs.states().size() << " states";
  printf(
      "[  FIGURES ] power loss, %s: %d calls cut before, %zu distinct "
      "states after a cut, %d with a fault\n",
      GetParam().name, fs.steps() + 1, fs.states().size(), failures);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, PowerLossTest,
    ::testing::Values(Scenario{"Populated", Start::kPopulated},
                      Scenario{"Fresh", Start::kFresh},
                      Scenario{"RecordMissing", Start::kRecordMissing}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace nvram_test
