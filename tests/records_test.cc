// The tests' list of the records (tests/support/records.h) against the
// stand-in's catalogue, which defines them: a record added, dropped,
// resized or renamed in one and not the other fails here.
#include "records.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "record_catalogue.h"

namespace nvram_test {
namespace {

TEST(RecordsTest, ListIsTheCatalogues) {
  const auto& known = nvram_standin::KnownRecords();
  ASSERT_EQ(std::size(kRecordKinds), known.size());
  for (size_t i = 0; i < known.size(); ++i) {
    SCOPED_TRACE("LID " + std::to_string(known[i].lid));
    EXPECT_EQ(kRecordKinds[i].lid, known[i].lid);
    EXPECT_EQ(kRecordKinds[i].size, known[i].size);
    EXPECT_EQ(kRecordKinds[i].file,
              nvram_standin::RecordFileName(known[i].lid));
    const std::string shipped = nvram_standin::DefaultContent(known[i]);
    EXPECT_EQ(shipped, kRecordKinds[i].lid == kCustom1Lid
                           ? kShippedCustom1
                           : std::string(kRecordKinds[i].size, '\0'));
  }
}

}  // namespace
}  // namespace nvram_test
