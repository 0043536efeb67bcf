// An error at every call. A run goes through a StoreFs that makes its n-th
// file-system call fail, for every n of the run, with EIO, EACCES and
// ENOSPC, and cuts its n-th read or write short, to half its bytes and to
// one byte, which the run reads or writes on from; the runs are a write on a
// populated store, on a store with a missing record and on a fresh one, a
// read that has to restore a record from the backup, and a backup alone.
// After each:
//  - a failed call of the store is reported: the run's output is not the
//    clean one, and "Write NVRAM Success" / "Read NVRAM Success" is printed
//    only when every record the run wrote is stored and the backup holds it;
//  - every record file is as before the run or as a write of the run left
//    it (a missing one may be restored from the backup), never the default
//    while the backup could hold it, never an older copy; the backup is
//    whole and either as before or a copy of such records, and a backup
//    that returned 1 holds every record as it stood then;
//  - the same run without the fault completes exactly and leaves no
//    temporary file; a run with a short count does so too.
// The stores start with a backup one identity older than the records, so
// that a record replaced by its backup copy shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>

#include "capture_stdout.h"
#include "expected_output.h"
#include "fault_fs.h"
#include "front_end.h"
#include "record_store.h"
#include "store_check.h"
#include "store_files.h"
#include "store_platform.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

using nvram_standin::RecordStore;

const char* const kRecordNames[] = {kBtFile, kWifiFile, kInfoFile,
                                    kCustom1File};

// A temporary file left by a process that died long ago.
constexpr char kStaleTempFile[] = ".tmp.2147480001.0.42.bin";

std::optional<std::string> ReadIfThere(const std::string& path) {
  if (!FileExists(path)) return std::nullopt;
  return ReadFileOrDie(path);
}

std::string DefaultOf(const std::string& name) {
  return nvram_standin::DefaultContent(
      *nvram_standin::FindRecord(atoi(name.c_str())));
}

// What a backup taken now must hold: each record file that is whole, else
// the copy that `previous_image` held (when it is intact).
std::string ExpectedBackup(const std::string& dir,
                           const std::optional<std::string>& previous_image) {
  Records previous;
  if (previous_image) DecodeBackupImage(*previous_image, &previous);
  Records records;
  for (const char* name : kRecordNames) {
    const std::optional<std::string> file = ReadIfThere(dir + "/" + name);
    if (file && file->size() == DefaultOf(name).size()) {
      records[name] = *file;
    } else if (previous.count(name)) {
      records[name] = previous[name];
    }
  }
  return BackupOf(records);
}

// Serves the record functions from one store, notes every call of the
// store that failed and checks every backup that returned 1 against the
// record files as they stand.
class WatchingPlatform final : public StorePlatform {
 public:
  WatchingPlatform(RecordStore& store, std::string* faults)
      : StorePlatform(store), faults_(faults) {}

  int failed_calls() const { return failed_calls_; }

  F_ID GetFileDesc(int lid, int* rec_size, int* rec_num,
                   bool is_read) override {
    const F_ID file_id =
        StorePlatform::GetFileDesc(lid, rec_size, rec_num, is_read);
    if (file_id.iFileDesc < 0) ++failed_calls_;
    return file_id;
  }
  bool CloseFileDesc(F_ID file_id) override {
    const bool closed = StorePlatform::CloseFileDesc(file_id);
    if (!closed) ++failed_calls_;
    return closed;
  }
  int BackupAll() override {
    const std::string path = store().PathOf(kBackupFile);
    const std::optional<std::string> previous = ReadIfThere(path);
    const int result = StorePlatform::BackupAll();
    if (result != 1) {
      ++failed_calls_;
    } else if (ReadIfThere(path) != ExpectedBackup(store().dir(), previous)) {
      *faults_ += "a backup returned 1 but does not hold the records\n";
    }
    return result;
  }

 private:
  std::string* faults_;
  int failed_calls_ = 0;
};

enum class Run { kWrite, kRead, kBackup };
enum class Start { kPopulated, kRecordMissing, kFresh };

struct Scenario {
  const char* name;
  Run run;
  Start start;
};
// Names the case in test listings.
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

// The contents each record file may have during and after the run.
struct Allowed {
  std::set<std::string> contents;
  bool absent = false;
};

class IoErrorTest : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    UseMemoryTempDirs();
    const Records older = BaseRecords(11);
    const Identity earlier = MakeIdentity(5);
    records_ = WithIdentity(older, earlier);
    backup_ = BackupOf(older);
    if (GetParam().start == Start::kFresh) {
      records_.clear();
      backup_.clear();
    }
    if (GetParam().start == Start::kRecordMissing) records_.erase(kWifiFile);

    // What a run may leave in each record file: what it held, or when it is
    // missing a restored copy (the backup's, or the default only where no
    // backup exists), then what each record write of the run makes of it.
    // The write run never opens custom1.
    Records start = records_;
    for (const char* name : {kWifiFile, kBtFile, kInfoFile}) {
      if (start.count(name)) continue;
      Records in_backup;
      DecodeBackupImage(backup_, &in_backup);
      start[name] = backup_.empty() ? DefaultOf(name) : in_backup.at(name);
    }
    for (const char* name : kRecordNames) {
      Allowed& allowed = allowed_[name];
      allowed.absent = !records_.count(name);
      if (start.count(name)) allowed.contents.insert(start.at(name));
    }
    if (GetParam().run != Run::kWrite) return;
    const Records written = WithIdentity(start, id_);
    allowed_[kWifiFile].contents.insert(written.at(kWifiFile));
    allowed_[kBtFile].contents.insert(written.at(kBtFile));
    allowed_[kInfoFile].contents.insert(
        {InfoRecordWithText(start.at(kInfoFile), id_),
         WithInfoVersion(start.at(kInfoFile), id_.version),
         written.at(kInfoFile)});
  }

  // Lays out the store in `dir`: the records, the older backup and a
  // temporary file left by a process that died long ago.
  void Prepare(const std::string& dir) const {
    if (GetParam().start == Start::kFresh) return;
    mkdir(dir.c_str(), 0700);
    for (const auto& record : records_)
      WriteFileOrDie(dir + "/" + record.first, record.second);
    WriteFileOrDie(dir + "/" + kBackupFile, backup_);
    WriteFileOrDie(dir + "/" + kStaleTempFile, "half a rec");
  }

  // Runs the scenario's run on `dir` through `fs`. Empty when all holds.
  std::string RunOnce(const std::string& dir, nvram_posix::StoreFs& fs,
                      bool must_succeed) {
    std::string faults;
    std::string out;
    int failed_calls = 0;
    {
      RecordStore store(dir, fs);
      RunStore(store, &out, &failed_calls, &faults);
      // Between its calls the store holds no lock, whatever failed.
      if (!LockIsFree(dir))
        faults += "the store lock is still held after the run\n";
    }
    const std::string clean = CleanOutput(dir);
    if (failed_calls == 0) {
      if (out != clean)
        faults += "a run whose calls succeeded printed:\n" + out;
      return faults + CheckComplete(dir, must_succeed);
    }
    if (must_succeed) faults += "the run without a fault failed a call\n";
    // A backup alone reports by its result, 0.
    if (GetParam().run == Run::kBackup) return faults;
    if (out == clean) faults += "a failed call of the store went unreported\n";
    if (EndsWith(out, " NVRAM Success\n")) {
      // Only a failed close of a record that was read whole lets the run
      // succeed; the stored records and the backup must be complete.
      if (GetParam().run == Run::kRead && WithoutDiagnostics(out) != clean)
        faults += "the run printed:\n" + out;
      faults += CheckComplete(dir, must_succeed);
    } else if (!EndsWith(out, " NVRAM Failed\n")) {
      faults += "the run ended without its status line:\n" + out;
    }
    return faults;
  }

  // The scenario's run on `store`: what it printed, how many calls of the
  // store failed, and what the watching platform found wrong.
  void RunStore(RecordStore& store, std::string* out, int* failed_calls,
                std::string* faults) const {
    const std::string path = store.PathOf(kBackupFile);
    if (GetParam().run == Run::kBackup) {
      const std::optional<std::string> previous = ReadIfThere(path);
      const std::string expected = ExpectedBackup(store.dir(), previous);
      const int result = store.Backup();
      const std::optional<std::string> image = ReadIfThere(path);
      if (result != 1) {
        ++*failed_calls;
        if (image != previous && image != expected)
          *faults += "a failed backup left neither the old nor a new backup\n";
      } else if (image != expected) {
        *faults += "a backup returned 1 but does not hold the records\n";
      }
      return;
    }
    WatchingPlatform platform(store, faults);
    CaptureStdout capture;
    if (GetParam().run == Run::kWrite) {
      DoWrite(id_.type, id_.ConfigString().c_str());
    } else {
      DoRead();
    }
    *out = capture.Finish();
    *failed_calls = platform.failed_calls();
  }

  // Whether another process could take the store lock now.
  static bool LockIsFree(const std::string& dir) {
    const int fd = open((dir + "/" + kLockFile).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
  }

  // A read run's output without its diagnostic lines ("ReadWifi,312").
  static std::string WithoutDiagnostics(const std::string& out) {
    std::string kept;
    for (size_t at = 0; at < out.size();) {
      size_t end = out.find('\n', at);
      end = end == std::string::npos ? out.size() : end + 1;
      const std::string line = out.substr(at, end - at);
      const size_t comma = line.find(',');
      const bool diagnostic =
          line.compare(0, 4, "Read") == 0 && comma != std::string::npos &&
          line.find_first_not_of("0123456789\n", comma + 1) ==
              std::string::npos;
      if (!diagnostic) kept += line;
      at = end;
    }
    return kept;
  }

  // What the run prints when nothing fails, on the records now in `dir`
  // (a write run has stored them by then).
  std::string CleanOutput(const std::string& dir) const {
    if (GetParam().run == Run::kWrite) return SuccessOutput(id_);
    if (GetParam().run == Run::kBackup) return "";
    Records records = RecordsIn(dir);
    return records.size() < 3 ? "" : ReadReportOf(records);
  }

  static bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
  }

  // The identity records in `dir`, a missing one taken from the backup.
  static Records RecordsIn(const std::string& dir) {
    Records backup;
    DecodeBackupImage(ReadIfThere(dir + "/" + kBackupFile).value_or(""),
                      &backup);
    Records records;
    for (const char* name : {kWifiFile, kBtFile, kInfoFile}) {
      const std::optional<std::string> file = ReadIfThere(dir + "/" + name);
      if (file) {
        records[name] = *file;
      } else if (backup.count(name)) {
        records[name] = backup.at(name);
      }
    }
    return records;
  }

  // Empty when the files in `dir` are ones the run may leave.
  std::string CheckStore(const std::string& dir) const {
    std::string faults;
    const std::map<std::string, std::string> files = ReadStoreFiles(dir);
    for (const char* name : kRecordNames) {
      const Allowed& allowed = allowed_.at(name);
      auto file = files.find(name);
      if (file == files.end()) {
        if (!allowed.absent) faults += std::string(name) + " is gone\n";
      } else if (!allowed.contents.count(file->second)) {
        faults += std::string(name) +
                  (file->second == DefaultOf(name)
                       ? " was replaced by its default content\n"
                       : " holds content the run never wrote (" +
                             std::to_string(file->second.size()) + " bytes)\n");
      }
    }
    auto image = files.find(kBackupFile);
    if (image == files.end()) {
      if (!backup_.empty()) faults += "backup.bin is gone\n";
    } else if (image->second != backup_) {
      Records old_backup, backup;
      DecodeBackupImage(backup_, &old_backup);
      if (!DecodeBackupImage(image->second, &backup)) {
        faults += "backup.bin is not intact\n";
      }
      for (const char* name : kRecordNames) {
        if (!backup.count(name)) {
          if (old_backup.count(name))
            faults += std::string(name) + " was dropped from the backup\n";
        } else if (!allowed_.at(name).contents.count(backup.at(name))) {
          faults += std::string(name) + " in the backup is a record the " +
                    "store never held\n";
        }
      }
    }
    return faults;
  }

  // Empty when the store holds exactly what a run that succeeded leaves.
  // Removing the stale temporary file of Prepare is best effort: a run
  // whose sweep failed may leave it (`stale_removed` false), for the next
  // run to remove; a temporary file of its own it never leaves.
  std::string CheckComplete(const std::string& dir,
                            bool stale_removed = true) const {
    std::string faults;
    Records expected = RecordsIn(dir);
    for (const char* name : {kWifiFile, kBtFile, kInfoFile}) {
      if (!allowed_.at(name).contents.count(expected[name]))
        faults += std::string(name) + " is not a record of the run\n";
    }
    const std::optional<std::string> custom1 =
        ReadIfThere(dir + "/" + kCustom1File);
    if (custom1) expected[kCustom1File] = *custom1;
    if (GetParam().run == Run::kWrite) {
      expected = WithIdentity(expected, id_);
      if (!custom1) expected.erase(kCustom1File);
    }
    if (GetParam().run == Run::kBackup) {
      Records old_backup;
      DecodeBackupImage(backup_, &old_backup);
      expected[kWifiFile] = old_backup.at(kWifiFile);
    }
    for (const auto& record : expected) {
      if (GetParam().run != Run::kBackup &&
          ReadIfThere(dir + "/" + record.first) != record.second)
        faults += record.first + " is not what the run must leave\n";
    }
    if (GetParam().run != Run::kRead &&
        ReadIfThere(dir + "/" + kBackupFile) != BackupOf(expected))
      faults += "the backup does not hold the records\n";
    for (const std::string& name : ListDir(dir)) {
      if (IsTempFileName(name) && (stale_removed || name != kStaleTempFile))
        faults += "a temporary file is left: " + name + "\n";
    }
    return faults;
  }

  const Identity id_ = MakeIdentity(21);
  Records records_;     // the record files the store starts with
  std::string backup_;  // backup.bin at the start, "" for none
  std::map<std::string, Allowed> allowed_;
};

TEST_P(IoErrorTest, EveryFailedCallIsReportedAndLosesNothing) {
  int calls = 0;
  std::vector<std::string> names;
  std::vector<int> shortenable;
  {
    TempDir root;
    const std::string dir = root / "store";
    Prepare(dir);
    FaultFs counter(dir, -1, Fault::kEio);
    const std::string faults = RunOnce(dir, counter, true);
    ASSERT_EQ(faults + CheckStore(dir) + CheckComplete(dir), "");
    calls = counter.calls();
    names = counter.names();
    shortenable = counter.shortenable();
  }
  ASSERT_GT(calls, 10);

  struct Case {
    int call;
    Fault fault;
  };
  std::vector<Case> cases;
  for (Fault fault : {Fault::kEio, Fault::kEacces, Fault::kEnospc}) {
    for (int call = 0; call < calls; ++call) cases.push_back({call, fault});
  }
  for (Fault fault : {Fault::kShort, Fault::kOneByte}) {
    for (int call : shortenable) cases.push_back({call, fault});
  }

  int violations = 0;
  for (const Case& c : cases) {
    TempDir root;
    const std::string dir = root / "store";
    Prepare(dir);
    FaultFs fs(dir, c.call, c.fault);
    // A short count is no error: the run completes as it does without it.
    const bool short_count =
        c.fault == Fault::kShort || c.fault == Fault::kOneByte;
    std::string faults = RunOnce(dir, fs, short_count);
    if (!fs.faulted()) faults += "the call was not reached\n";
    // A store directory that a power cut could still take is not used.
    if (fs.made_dir() && !fs.parent_synced() && !ListDir(dir).empty())
      faults += "the store directory was used before its parent was synced\n";
    faults += CheckStore(dir);
    // The same run again, without the fault.
    FaultFs clean(dir, -1, c.fault);
    faults += RunOnce(dir, clean, true);
    faults += CheckComplete(dir);
    if (!faults.empty() && ++violations <= 5) {
      ADD_FAILURE() << GetParam().name << ": call " << c.call << " of " << calls
                    << ", " << names[static_cast<size_t>(c.call)]
                    << ", failed with " << FaultName(c.fault) << ":\n"
                    << faults;
    }
  }
  EXPECT_EQ(violations, 0) << "of " << cases.size() << " cases";
  printf(
      "[  FIGURES ] I/O errors, %s: each of %d calls failed with EIO, EACCES "
      "and ENOSPC, %zu reads and writes cut short twice; %zu cases, %d with a "
      "violation\n",
      GetParam().name, calls, shortenable.size(), cases.size(), violations);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, IoErrorTest,
    ::testing::Values(
        Scenario{"WritePopulated", Run::kWrite, Start::kPopulated},
        Scenario{"WriteRecordMissing", Run::kWrite, Start::kRecordMissing},
        Scenario{"WriteFresh", Run::kWrite, Start::kFresh},
        Scenario{"ReadRestoring", Run::kRead, Start::kRecordMissing},
        Scenario{"BackupAlone", Run::kBackup, Start::kRecordMissing}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace nvram_test
