// Several write runs with different identities and several read runs on one
// store at the same time, repeated. While they run, a watcher in this
// process keeps reading every record file. No record file, no read report
// and no backup may ever show a torn or mixed-up record, and once a round
// is over the backup holds exactly the records in the store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "expected_output.h"
#include "store_check.h"
#include "store_files.h"
#include "temp_dir.h"
#include "tool_runner.h"

namespace nvram_test {
namespace {

constexpr int kRounds = 25;
constexpr int kWritersPerRound = 4;
constexpr int kReadersPerRound = 4;

bool ReadWhole(const std::string& path, std::string* bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->clear();
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) {
    bytes->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

TEST(ConcurrentRunsTest, RecordsStayWholeAndBackupFollowsTheLastWrite) {
  TempDir store;
  const Records base = BaseRecords(3);
  WriteStore(store.path(), base);
  FieldSets known(base);

  // Identities of every round are known before the watcher starts, so that
  // it never races with the sets it checks against.
  std::vector<std::vector<Identity>> rounds(kRounds);
  for (int round = 0; round < kRounds; ++round) {
    for (int w = 0; w < kWritersPerRound; ++w) {
      rounds[round].push_back(MakeIdentity(1000 + round * 10 + w));
      known.Add(rounds[round].back());
    }
  }

  std::atomic<bool> stop{false};
  std::atomic<long> watcher_reads{0};
  std::mutex faults_mutex;
  std::vector<std::string> faults;
  std::thread watcher([&] {
    const char* const names[] = {kWifiFile, kBtFile, kInfoFile};
    while (!stop.load()) {
      for (const char* name : names) {
        std::string bytes;
        if (!ReadWhole(store / name, &bytes)) {
          std::lock_guard<std::mutex> lock(faults_mutex);
          faults.push_back(std::string(name) + ": missing while runs went on");
          continue;
        }
        const std::string fault = known.CheckRecord(name, bytes);
        ++watcher_reads;
        if (!fault.empty()) {
          std::lock_guard<std::mutex> lock(faults_mutex);
          faults.push_back(fault);
        }
      }
      std::string image;
      Records backup;
      if (ReadWhole(store / kBackupFile, &image) &&
          !DecodeBackupImage(image, &backup)) {
        std::lock_guard<std::mutex> lock(faults_mutex);
        faults.push_back("backup.bin does not decode");
      }
    }
  });

  int runs = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<Child> writers, readers;
    for (int i = 0; i < kWritersPerRound || i < kReadersPerRound; ++i) {
      if (i < kWritersPerRound) {
        const Identity& id = rounds[round][i];
        writers.push_back(StartTool({"-w", id.ProductWord(), id.ConfigString()},
                                    store.path()));
      }
      if (i < kReadersPerRound)
        readers.push_back(StartTool({"-r"}, store.path()));
    }
    for (int w = 0; w < kWritersPerRound; ++w) {
      const ToolResult result = FinishTool(&writers[w]);
      EXPECT_EQ(result.out, SuccessOutput(rounds[round][w]))
          << "round " << round;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exit_status, 0);
      ++runs;
    }
    for (Child& reader : readers) {
      const ToolResult result = FinishTool(&reader);
      EXPECT_EQ(known.CheckReadReport(result.out), "") << "round " << round;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exit_status, 0);
      ++runs;
    }

    // The round is over: whole records, no temporary file, and a backup
    // that holds exactly what the store holds.
    const auto files = ReadStoreFiles(store.path());
    Records records;
    for (const auto& file : files) {
      if (file.first == kBackupFile || file.first == kLockFile) continue;
      EXPECT_EQ(known.CheckRecord(file.first, file.second), "");
      records[file.first] = file.second;
    }
    EXPECT_EQ(TempFilesIn(store.path()), std::vector<std::string>{});
    Records backup;
    ASSERT_TRUE(DecodeBackupImage(files.at(kBackupFile), &backup));
    EXPECT_TRUE(backup == records)
        << "round " << round << ": the backup lags behind the records";
  }
  stop = true;
  watcher.join();
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
  EXPECT_EQ(runs, kRounds * (kWritersPerRound + kReadersPerRound));
  printf(
      "[  FIGURES ] concurrent runs: %d rounds of %d writers and %d readers"
      " (%d runs), %ld record reads by the watcher, %zu faults\n",
      kRounds, kWritersPerRound, kReadersPerRound, runs, watcher_reads.load(),
      faults.size());
}

}  // namespace
}  // namespace nvram_test
