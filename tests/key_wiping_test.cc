// The key and the flag wiped: no block of memory that the library frees
// while it writes, reads or restores the product information still holds
// the key or the flag. This binary replaces the global operator new and
// delete with its own, which looks through every block freed while it
// watches.
#include "mw/utils/NVRamHelper"

#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "process_store.h"
#include "record_store.h"
#include "records.h"
#include "store_fs.h"
#include "temp_dir.h"

namespace {

// Longer than a string keeps in itself, so that each copy is on the heap.
constexpr char kKey[] = "k3y-0f-the-device-identity-0123456789abcdef";
constexpr char kFlag[] = "flag-of-the-device-identity-42";

// While watching, the blocks freed that held the key or the flag.
bool watching = false;
int blocks_with_key = 0;
int blocks_with_flag = 0;

void Inspect(void* block) {
  if (!watching || block == nullptr) return;
  const size_t size = malloc_usable_size(block);
  if (memmem(block, size, kKey, sizeof(kKey) - 1) != nullptr) ++blocks_with_key;
  if (memmem(block, size, kFlag, sizeof(kFlag) - 1) != nullptr)
    ++blocks_with_flag;
}

}  // namespace

// NOLINTBEGIN: the replaceable allocation functions, as the language names
// them
void* operator new(size_t size) {
  void* block = malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* block) noexcept {
  Inspect(block);
  free(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, size_t) noexcept { operator delete(block); }
void operator delete[](void* block, size_t) noexcept { operator delete(block); }
// NOLINTEND

namespace nvram_test {
namespace {

using kelo_middleware::NVRamHelper;

// The output function: the pieces go into a buffer of its own, which is
// never freed.
char printed[4096];
size_t printed_length = 0;
void Keep(void* /*context*/, const char* text, size_t length) {
  if (printed_length + length < sizeof(printed)) {
    memcpy(printed + printed_length, text, length);
    printed_length += length;
  }
}

class KeyWipingTest : public ::testing::Test {
 protected:
  KeyWipingTest() : dir_(tmp_ / "store"), store_(dir_, nvram_posix::PosixFs()) {
    nvram_standin::SetProcessStoreForTesting(&store_);
    NVRamHelper::SetOutputFunction(Keep, nullptr);
  }
  ~KeyWipingTest() override {
    NVRamHelper::SetOutputStream(stdout);
    nvram_standin::SetProcessStoreForTesting(nullptr);
  }

  // Runs `call` while watching; "" when no block freed held the key or the
  // flag, else what did.
  template <typename Call>
  static std::string FreedDuring(Call call) {
    blocks_with_key = 0;
    blocks_with_flag = 0;
    watching = true;
    call();
    watching = false;
    std::string found;
    if (blocks_with_key > 0)
      found += std::to_string(blocks_with_key) + " freed with the key\n";
    if (blocks_with_flag > 0)
      found += std::to_string(blocks_with_flag) + " freed with the flag\n";
    return found;
  }

  TempDir tmp_;
  std::string dir_;
  nvram_standin::RecordStore store_;
};

TEST_F(KeyWipingTest, NoFreedBlockHoldsTheKeyOrTheFlag) {
  const std::string sn = "SN20270103";
  const std::string flag = kFlag;
  const std::string key = kKey;
  int result = 0;
  // The write: the text made, the record read and written, the backup.
  EXPECT_EQ(
      FreedDuring([&] { result = NVRamHelper::WriteInfo(sn, flag, key); }), "");
  EXPECT_EQ(result, 1);

  // The read: the record, its text, the parts, the line printed. The
  // caller's strings held an older, longer content, which is cleared too
  // before a buffer of theirs is freed.
  std::string read_sn;
  std::string read_flag(std::string(100, 'f') + kFlag);
  std::string read_key = std::string(10, 'k');
  EXPECT_EQ(FreedDuring([&] {
              result = NVRamHelper::ReadInfo(read_sn, read_flag, read_key);
            }),
            "");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(read_sn, sn);
  EXPECT_EQ(read_flag, flag);
  EXPECT_EQ(read_key, key);
  EXPECT_NE(std::string(printed, printed_length).find(key), std::string::npos);

  // A read that restores the record from the backup.
  ASSERT_EQ(unlink((dir_ + "/" + kInfoFile).c_str()), 0);
  std::string restored_sn, restored_flag, restored_key;
  EXPECT_EQ(FreedDuring([&] {
              result = NVRamHelper::ReadInfo(restored_sn, restored_flag,
                                             restored_key);
            }),
            "");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(restored_key, key);
}

}  // namespace
}  // namespace nvram_test
