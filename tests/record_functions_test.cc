// The eight record functions on the in-memory platform: every check of
// every function, with its exact output, result, close and backup.
#include "record_functions.h"

#include <gtest/gtest.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "fake_record_platform.h"
#include "records.h"

namespace nvram_test {
namespace {

using namespace kelo_middleware;

// Calls one record function on a buffer that holds the record's bytes; a
// read function leaves what it read in `bytes`.
using RecordCall = int (*)(std::string* bytes);

// Passing Fn as a template argument gives every record type the same plain signature, so the table
// can hold the calls as RecordCall. The string must hold at least sizeof(Record) bytes, as memcpy
// does not check.
template <typename Record, int (*Fn)(Record*)>
int CallRead(std::string* bytes) {
  Record record;
  memcpy(&record, bytes->data(), sizeof(record));
  const int result = Fn(&record);
  // The whole record is copied back even when Fn fails, and the string takes the length
  // sizeof(record), so after a good read a size that disagrees with the table shows in the
  // comparison.
  bytes->assign(reinterpret_cast<const char*>(&record), sizeof(record));
  return result;
}

template <typename Record, int (*Fn)(const Record*)>
int CallWrite(std::string* bytes) {
  Record record;
  memcpy(&record, bytes->data(), sizeof(record));
  return Fn(&record);
}

// One record function and its check numbers, as stations know them.
struct RecordFunction {
  const char* name;
  int lid;
  bool is_read;
  size_t size;
  // The checks run in the order of these fields, and a failed one prints its number after the
  // function's name, as in "ReadBt,216".
  int open_check;
  int count_check;
  int size_check;
  int transfer_check;
  int close_check;
  int backup_check;  // 0 for the read functions
  RecordCall call;
};

// Rows are positional: for ReadBt, 216 is the open check, 220 count, 226 size, 231 transfer, 236
// close, and 0 means no backup. Each read and write pair shares one lid.
const RecordFunction kFunctions[] = {
    {"ReadProductInfo", kInfoLid, true, kInfoRecordSize, 68, 72, 77, 82, 87, 0,
     CallRead<PRODUCT_INFO, ReadProductInfo>},
    {"WriteProductInfo", kInfoLid, false, kInfoRecordSize, 102, 106, 111, 118,
     123, 126, CallWrite<PRODUCT_INFO, WriteProductInfo>},
    {"ReadCustom1Info", kCustom1Lid, true, kCustom1RecordSize, 140, 144, 149,
     154, 159, 0, CallRead<File_Custom1_Struct, ReadCustom1Info>},
    {"WriteCustom1Info", kCustom1Lid, false, kCustom1RecordSize, 175, 179, 186,
     193, 198, 201, CallWrite<File_Custom1_Struct, WriteCustom1Info>},
    {"ReadBt", kBtLid, true, kBtRecordSize, 216, 220, 226, 231, 236, 0,
     CallRead<ap_nvram_btradio_struct, ReadBt>},
    {"WriteBt", kBtLid, false, kBtRecordSize, 251, 255, 261, 272, 277, 280,
     CallWrite<ap_nvram_btradio_struct, WriteBt>},
    {"ReadWifi", kWifiLid, true, kWifiRecordSize, 293, 297, 302, 307, 312, 0,
     CallRead<WIFI_CFG_PARAM_STRUCT, ReadWifi>},
    {"WriteWifi", kWifiLid, false, kWifiRecordSize, 327, 331, 336, 346, 351,
     354, CallWrite<WIFI_CFG_PARAM_STRUCT, WriteWifi>},
};

enum class Fault {
  kNone,
  kOpenFails,
  kCountLeftUntouched,  // the library opens but never fills rec_num
  kCountZero,
  kCountTwo,
  kSizeTooLarge,
  kSizeTooSmall,
  kTransferError,  // read() or write() returns -1
  kShortTransfer,  // read() or write() moves fewer bytes than the record
  kCloseFails,
  kBackupReturnsZero,
  kBackupReturnsTwo,
};

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kNone:
      return "Succeeds";
    case Fault::kOpenFails:
      return "OpenFails";
    case Fault::kCountLeftUntouched:
      return "CountLeftUntouched";
    case Fault::kCountZero:
      return "CountZero";
    case Fault::kCountTwo:
      return "CountTwo";
    case Fault::kSizeTooLarge:
      return "SizeTooLarge";
    case Fault::kSizeTooSmall:
      return "SizeTooSmall";
    case Fault::kTransferError:
      return "TransferError";
    case Fault::kShortTransfer:
      return "ShortTransfer";
    case Fault::kCloseFails:
      return "CloseFails";
    case Fault::kBackupReturnsZero:
      return "BackupReturnsZero";
    case Fault::kBackupReturnsTwo:
      return "BackupReturnsTwo";
  }
  // Reached only by a value outside the enum. There is no default label, so a compiler can warn
  // when a new fault has no name.
  return "?";
}

struct Case {
  const RecordFunction* fn;
  Fault fault;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.fn->name << " " << FaultName(c.fault);
}

// Four read functions with 10 settings each and four write functions with 12 give 88 cases.
std::vector<Case> AllCases() {
  std::vector<Case> cases;
  // By reference, because &fn is kept: the address of a loop copy would dangle.
  for (const RecordFunction& fn : kFunctions) {
    for (Fault fault :
         {Fault::kNone, Fault::kOpenFails, Fault::kCountLeftUntouched,
          Fault::kCountZero, Fault::kCountTwo, Fault::kSizeTooLarge,
          Fault::kSizeTooSmall, Fault::kTransferError, Fault::kShortTransfer,
          Fault::kCloseFails, Fault::kBackupReturnsZero,
          Fault::kBackupReturnsTwo}) {
      const bool backup_fault = fault == Fault::kBackupReturnsZero ||
                                fault == Fault::kBackupReturnsTwo;
      if (fn.is_read && backup_fault) continue;  // reads never back up
      cases.push_back({&fn, fault});
    }
  }
  return cases;
}

// The Wi-Fi MAC address in the buffer handed to WriteWifi, and its line.
const Address kWifiMac = {0x0a, 0xbc, 0x00, 0xff, 0x12, 0x9e};
// No newline at the end, so the next output joins it: a failed write gives
// "...12:9eret:-1,WriteWifi,346".
const char kWifiMacLine[] = "write wifi mac:0a:bc:00:ff:12:9e";

// Used for both the scripted size and the expected "size" line, so the two agree. For the 512-byte
// Wi-Fi record the faults report 513 and 511.
int ReportedSize(const Case& c) {
  const int size = static_cast<int>(c.fn->size);
  if (c.fault == Fault::kSizeTooLarge) return size + 1;
  if (c.fault == Fault::kSizeTooSmall) return size - 1;
  return size;
}

// Half the record is neither an error nor a full transfer: 32 of the 64 Bluetooth bytes.
int ShortCount(const RecordFunction& fn) {
  return static_cast<int>(fn.size / 2);
}

struct Expected {
  std::string out;
  int result;
  bool closed;  // NVM_CloseFileDesc called once
  bool backup_ran;
  bool transferred;  // read: the buffer holds the stored record;
                     // write: the stored record holds the buffer
};

std::string Line(const RecordFunction& fn, int check) {
  return std::string(fn.name) + "," + std::to_string(check) + "\n";
}

// Follows a record function from check to check and returns at the one the fault trips. The flags
// grow with the distance covered: a failed open has nothing to close, later faults close, and only
// a completed write runs the backup.
Expected ExpectedOutcome(const Case& c) {
  const RecordFunction& fn = *c.fn;
  const std::string name = fn.name;
  switch (c.fault) {
    case Fault::kOpenFails:
      return {Line(fn, fn.open_check), 0, false, false, false};
    // The file is already open at this point, so the function has to close it although it moved no
    // record.
    case Fault::kCountLeftUntouched:
    case Fault::kCountZero:
    case Fault::kCountTwo:
      return {Line(fn, fn.count_check), 0, true, false, false};
    default:
      break;
  }
  // Past the count check: the lines a write function prints of its own.
  std::string size_line;
  // This line comes before the size check, so a wrong size is printed too, followed by the check's
  // own line.
  if (name == "WriteCustom1Info") {
    size_line = "size " + std::to_string(ReportedSize(c)) + ",num 1,struct 7\n";
  }
  if (c.fault == Fault::kSizeTooLarge || c.fault == Fault::kSizeTooSmall) {
    return {size_line + Line(fn, fn.size_check), 0, true, false, false};
  }
  // The MAC line comes after the size check, so a size fault never shows it.
  const std::string lines =
      size_line + (name == "WriteWifi" ? kWifiMacLine : "");
  if (fn.is_read) {
    switch (c.fault) {
      case Fault::kTransferError:
      case Fault::kShortTransfer:
        return {Line(fn, fn.transfer_check), 0, true, false, false};
      case Fault::kCloseFails:
        // The bytes have already arrived when close fails, so the read reports the check yet still
        // returns 1.
        return {Line(fn, fn.close_check), 1, true, false, true};
      default:
        return {"", 1, true, false, true};
    }
  }
  switch (c.fault) {
    // Writes put the returned count in front: a short Bluetooth write gives "ret:32,WriteBt,272".
    // Reads print no count.
    case Fault::kTransferError:
      return {lines + "ret:-1," + name + "," +
                  std::to_string(fn.transfer_check) + "\n",
              0, true, false, false};
    case Fault::kShortTransfer:
      return {lines + "ret:" + std::to_string(ShortCount(fn)) + "," + name +
                  "," + std::to_string(fn.transfer_check) + "\n",
              0, true, false, false};
    case Fault::kCloseFails:
      // A failed close is reported but neither stops the backup nor changes the result.
      return {lines + Line(fn, fn.close_check), 1, true, true, true};
    case Fault::kBackupReturnsZero:
    case Fault::kBackupReturnsTwo:
      // A nonzero backup result is not enough: 2 fails just like 0. The record stays written
      // although the function returns 0.
      return {lines + Line(fn, fn.backup_check), 0, true, true, true};
    default:
      return {lines, 1, true, true, true};
  }
}

class RecordFunctionTest : public ::testing::TestWithParam<Case> {};

TEST_P(RecordFunctionTest, ReportsCheckClosesAndBacksUp) {
  const Case& c = GetParam();
  const RecordFunction& fn = *c.fn;
  const Expected expected = ExpectedOutcome(c);

  FakeRecordPlatform platform;
  const std::string stored = Filler(fn.size, 7);
  platform.records[fn.lid] = stored;
  // The fault goes into the script for the function's own lid and direction; what a case leaves
  // alone keeps its default, which lets the call succeed.
  OpenScript& script =
      fn.is_read ? platform.read_script[fn.lid] : platform.write_script[fn.lid];
  switch (c.fault) {
    case Fault::kOpenFails:
      script.fail_open = true;
      break;
    case Fault::kCountLeftUntouched:
      script.leave_rec_num = true;
      break;
    case Fault::kCountZero:
      script.rec_num = 0;
      break;
    case Fault::kCountTwo:
      script.rec_num = 2;
      break;
    case Fault::kSizeTooLarge:
    case Fault::kSizeTooSmall:
      script.rec_size = ReportedSize(c);
      break;
    case Fault::kTransferError:
      (fn.is_read ? script.read_result : script.write_result) = -1;
      break;
    case Fault::kShortTransfer:
      (fn.is_read ? script.read_result : script.write_result) = ShortCount(fn);
      break;
    case Fault::kCloseFails:
      script.close_result = false;
      break;
    case Fault::kBackupReturnsZero:
      platform.backup_result = 0;
      break;
    case Fault::kBackupReturnsTwo:
      platform.backup_result = 2;
      break;
    case Fault::kNone:
      break;
  }

  // A read starts from a buffer unlike the record; a write hands over a
  // record unlike the stored one.
  std::string buffer =
      fn.is_read ? std::string(fn.size, '\xee') : Filler(fn.size, 90);
  // WriteWifi prints the address from its buffer, so those bytes must match kWifiMacLine.
  if (std::string(fn.name) == "WriteWifi") {
    buffer = WithWifiMac(buffer, kWifiMac);
  }
  const std::string handed_over = buffer;

  // Capturing ends before the first EXPECT, so that googletest's own failure messages are not
  // taken for output of the function.
  CaptureStdout capture;
  const int result = fn.call(&buffer);
  const std::string out = capture.Finish();

  EXPECT_EQ(out, expected.out);
  EXPECT_EQ(result, expected.result);
  // ASSERT, because opens[0] is read next and would not exist after zero opens.
  ASSERT_EQ(platform.opens.size(), 1u);
  EXPECT_EQ(platform.opens[0].lid, fn.lid);
  EXPECT_EQ(platform.opens[0].is_read, fn.is_read);
  EXPECT_EQ(platform.closes, expected.closed ? 1 : 0);
  EXPECT_EQ(platform.open_descriptors(), 0);
  EXPECT_EQ(platform.backups, expected.backup_ran ? 1 : 0);
  // After a failed read the contents of the buffer are left unchecked. The stored record is
  // checked after every write, and one that failed before or during the transfer must leave it as
  // it was.
  if (fn.is_read && expected.transferred) {
    EXPECT_EQ(buffer, stored);
  } else if (!fn.is_read) {
    EXPECT_EQ(buffer, handed_over) << "a write function changed its buffer";
    EXPECT_EQ(platform.records[fn.lid],
              expected.transferred ? handed_over : stored);
  }
}

INSTANTIATE_TEST_SUITE_P(AllChecks, RecordFunctionTest,
                         ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Joins both names into a unique suffix such as ReadBt_CountTwo.
                           return std::string(info.param.fn->name) + "_" +
                                  FaultName(info.param.fault);
                         });

}  // namespace
}  // namespace nvram_test
