// close_record: stores a Wi-Fi MAC address in the Wi-Fi configuration
// record through the device's NVRAM library alone, with no backup after it,
// as other software on the device may: read the whole record, change the
// address, write the whole record, close. The close is the only
// acknowledgement such a caller gets, so a record that the close reported
// published must survive a power cut from then on.
//
//   close_record aa:bb:cc:dd:ee:ff
//
// Prints "closed" when every step succeeded and the close reported the
// record published, else "failed at <step>". Exit status 0 either way.
#include <stdio.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "nvram_lib.h"
#include "nvram_records.h"

namespace {

// "aa:bb:cc:dd:ee:ff": six groups of two hexadecimal digits.
bool ParseMac(const char* text, uint8_t mac[6]) {
  for (size_t i = 0; i < 6; ++i) {
    const char* group = text + 3 * i;
    if (!isxdigit(static_cast<unsigned char>(group[0])) ||
        !isxdigit(static_cast<unsigned char>(group[1])) ||
        group[2] != (i < 5 ? ':' : '\0')) {
      return false;
    }
    const char digits[3] = {group[0], group[1], '\0'};
    mac[i] = static_cast<uint8_t>(strtoul(digits, nullptr, 16));
  }
  return true;
}

// Opens the Wi-Fi record and checks that it is one record of the size we
// know; the descriptor is closed again on a mismatch.
bool Open(bool is_read, F_ID* id) {
  int rec_size = 0;
  int rec_num = 0;
  *id =
      NVM_GetFileDesc(AP_CFG_RDEB_FILE_WIFI_LID, &rec_size, &rec_num, is_read);
  if (id->iFileDesc < 0) return false;
  if (rec_size != static_cast<int>(sizeof(WIFI_CFG_PARAM_STRUCT)) ||
      rec_num != 1) {
    NVM_CloseFileDesc(*id);
    return false;
  }
  return true;
}

const char* Store(const uint8_t mac[6]) {
  WIFI_CFG_PARAM_STRUCT record;
  F_ID id;
  if (!Open(true, &id)) return "open for reading";
  const ssize_t got = read(id.iFileDesc, &record, sizeof(record));
  if (!NVM_CloseFileDesc(id) || got != static_cast<ssize_t>(sizeof(record))) {
    return "read";
  }
  std::memcpy(record.aucMacAddress, mac, sizeof(record.aucMacAddress));
  if (!Open(false, &id)) return "open for writing";
  const ssize_t put = write(id.iFileDesc, &record, sizeof(record));
  const bool closed = NVM_CloseFileDesc(id);
  if (put != static_cast<ssize_t>(sizeof(record))) return "write";
  if (!closed) return "close";
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  uint8_t mac[6];
  if (argc != 2 || !ParseMac(argv[1], mac)) {
    printf("usage: close_record aa:bb:cc:dd:ee:ff\n");
    return 0;
  }
  const char* failed = Store(mac);
  if (failed != nullptr) {
    printf("failed at %s\n", failed);
  } else {
    printf("closed\n");
  }
  return 0;
}
