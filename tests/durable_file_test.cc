// Writing all of a buffer: a write that moves no byte fails at once rather
// than being tried again (it would be tried for ever on a file system that
// keeps answering 0), and the backup that made it fails and leaves nothing
// behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "forwarding_fs.h"
#include "record_store.h"
#include "records.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

// The real file system; the first write is made with a count of 0, so
// that it moves no byte and returns 0; the writes are counted.
class ZeroWriteFs final : public ForwardingFs {
 public:
  int writes = 0;

 private:
  bool Before(Call& call) override {
    if (call.kind == Kind::kWrite && writes++ == 0) *call.count = 0;
    return true;
  }
};

TEST(DurableFileTest, WriteThatMovesNoByteFailsAtOnce) {
  TempDir tmp;
  const std::string dir = tmp / "store";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  WriteFileOrDie(dir + "/" + kWifiFile, std::string(kWifiRecordSize, '\1'));
  ZeroWriteFs fs;
  nvram_standin::RecordStore store(dir, fs);
  EXPECT_EQ(store.Backup(), 0);
  EXPECT_EQ(fs.writes, 1);
  EXPECT_EQ(ListDir(dir), (std::vector<std::string>{".lock", kWifiFile}));
}

}  // namespace
}  // namespace nvram_test
