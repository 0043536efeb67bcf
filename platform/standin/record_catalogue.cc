/*
 * Keeps the fixed table of records and derives from it the bytes of a never-written record.
 * Lookups scan the table and return pointers into it, which stay valid because it is built once
 * and never changed.
 */
#include "record_catalogue.h"

#include "nvram_lids.h"
#include "nvram_records.h"

namespace nvram_standin {
namespace {

// The custom1 record ships holding the version text "555555".
constexpr char kCustom1Default[] = "555555";

}  // namespace

const std::vector<RecordInfo>& KnownRecords() {
  static const std::vector<RecordInfo> records = {
      {AP_CFG_RDEB_FILE_BT_ADDR_LID, sizeof(ap_nvram_btradio_struct), nullptr,
       0},
      {AP_CFG_RDEB_FILE_WIFI_LID, sizeof(WIFI_CFG_PARAM_STRUCT), nullptr, 0},
      {AP_CFG_REEB_PRODUCT_INFO_LID, sizeof(PRODUCT_INFO), nullptr, 0},
      {AP_CFG_CUSTOM_FILE_CUSTOM1_LID, sizeof(File_Custom1_Struct),
       kCustom1Default, sizeof(kCustom1Default)},
  };
  return records;
}

const RecordInfo* FindRecord(int lid) {
  for (const RecordInfo& record : KnownRecords()) {
    if (record.lid == lid) return &record;
  }
  return nullptr;
}

std::string DefaultContent(const RecordInfo& record) {
  std::string content(record.size, '\0');
  if (record.default_prefix != nullptr) {
    // For custom1, 7 zero bytes give way to the prefix's 7 (six digits and the terminator), so the
    // size holds; a prefix longer than the record would make the content grow.
    content.replace(0, record.default_prefix_size, record.default_prefix,
                    record.default_prefix_size);
  }
  return content;
}

std::string RecordFileName(int lid) { return std::to_string(lid) + ".bin"; }

}  // namespace nvram_standin
