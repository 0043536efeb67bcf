// Stale temporary files: one that could not be removed is tried again at a
// later call, the next time the store checks its directory (a record found
// missing), and is removed then.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "forwarding_fs.h"
#include "record_store.h"
#include "records.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

// A temporary file of a process that died long ago.
constexpr char kStale[] = ".tmp.2147480001.0.42.bin";

// The real file system; the first `failures` removals of the stale file
// fail with EIO.
class FailingUnlinkFs final : public ForwardingFs {
 public:
  int failures = 1;
  int tries = 0;

 private:
  bool Before(Call& call) override {
    const std::string end = std::string("/") + kStale;
    if (call.kind == Kind::kUnlink && call.path->size() >= end.size() &&
        call.path->compare(call.path->size() - end.size(), end.size(), end) ==
            0) {
      if (tries++ < failures) {
        errno = EIO;
        return false;
      }
    }
    return true;
  }
};

std::string ReadOnce(nvram_standin::RecordStore& store, int lid) {
  int rec_size = 0, rec_num = 0;
  const F_ID id = store.Open(lid, &rec_size, &rec_num, true);
  if (id.iFileDesc < 0) return "<open failed>";
  std::string bytes(static_cast<size_t>(rec_size), '\0');
  const ssize_t got = read(id.iFileDesc, &bytes[0], bytes.size());
  store.Close(id);
  return got == rec_size ? bytes : "<short>";
}

TEST(TempFilesTest, StaleFileNotRemovedIsTriedAgainLater) {
  TempDir tmp;
  const std::string dir = tmp / "store";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string wifi(kWifiRecordSize, '\x5a');
  WriteFileOrDie(dir + "/" + kWifiFile, wifi);
  WriteFileOrDie(dir + "/" + kStale, "half a record");
  FailingUnlinkFs fs;
  nvram_standin::RecordStore store(dir, fs);

  // The first call sweeps; the removal fails, and fails nothing else.
  EXPECT_EQ(ReadOnce(store, kWifiLid), wifi);
  EXPECT_EQ(fs.tries, 1);
  EXPECT_TRUE(FileExists(dir + "/" + kStale));
  // A record found missing checks the directory again, and sweeps again.
  EXPECT_EQ(ReadOnce(store, kBtLid), std::string(kBtRecordSize, '\0'));
  EXPECT_EQ(fs.tries, 2);
  EXPECT_FALSE(FileExists(dir + "/" + kStale));
  // Once removed, it is not looked for again.
  ASSERT_EQ(unlink((dir + "/" + kBtFile).c_str()), 0);
  EXPECT_EQ(ReadOnce(store, kBtLid), std::string(kBtRecordSize, '\0'));
  EXPECT_EQ(fs.tries, 2);
}

}  // namespace
}  // namespace nvram_test
