// A fixture on the in-memory record platform whose four records start as
// recognisable non-zero filler, so that a write which touches one byte too
// many shows when the whole store is compared afterwards.
#ifndef NVRAM_TESTS_FILLED_RECORDS_TEST_H_
#define NVRAM_TESTS_FILLED_RECORDS_TEST_H_

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fake_record_platform.h"
#include "records.h"

namespace nvram_test {

class FilledRecordsTest : public ::testing::Test {
 protected:
  FilledRecordsTest() {
    platform_.records[kWifiLid] = Filler(kWifiRecordSize, 1);
    platform_.records[kBtLid] = Filler(kBtRecordSize, 2);
    platform_.records[kInfoLid] = Filler(kInfoRecordSize, 3);
    platform_.records[kCustom1Lid] = Filler(kCustom1RecordSize, 4);
    before_ = platform_.records;
  }

  // The records as they were before the test acted, with `lid` replaced by
  // `bytes`.
  std::map<int, std::string> RecordsWith(int lid,
                                         const std::string& bytes) const {
    std::map<int, std::string> records = before_;
    records[lid] = bytes;
    return records;
  }

  // The opens the helper made, in order: LID and whether for reading.
  std::vector<std::pair<int, bool>> Opens() const {
    std::vector<std::pair<int, bool>> opens;
    for (const auto& open : platform_.opens) {
      opens.emplace_back(open.lid, open.is_read);
    }
    return opens;
  }

  FakeRecordPlatform platform_;
  std::map<int, std::string> before_;
};

}  // namespace nvram_test

#endif  // NVRAM_TESTS_FILLED_RECORDS_TEST_H_
