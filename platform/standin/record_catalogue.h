// The records that the stand-in stores: their LIDs, sizes, default contents
// and file names.
#ifndef NVRAM_STANDIN_RECORD_CATALOGUE_H_
#define NVRAM_STANDIN_RECORD_CATALOGUE_H_

#include <stddef.h>

#include <string>
#include <vector>

namespace nvram_standin {

// A record the store knows: its LID, size and default content.
struct RecordInfo {
  int lid;
  size_t size;
  // The first bytes of the default content; the rest is zero.
  const char* default_prefix;
  size_t default_prefix_size;
};

// The known records, in LID order, each the size of its record type
// (nvram_records.h): Bluetooth radio (LID 1, 64 bytes), Wi-Fi configuration
// (42, 512 bytes), product information (48, 1024 bytes) and custom1 (62,
// 7 bytes).
const std::vector<RecordInfo>& KnownRecords();
// The known record with this LID; nullptr for an unknown LID.
const RecordInfo* FindRecord(int lid);
// The content of a record that was never written: all zero bytes, except
// custom1, which holds the text "555555" and a zero byte.
std::string DefaultContent(const RecordInfo& record);
// The name of a record's file in the store: its LID in decimal with ".bin".
std::string RecordFileName(int lid);

}  // namespace nvram_standin

#endif  // NVRAM_STANDIN_RECORD_CATALOGUE_H_
