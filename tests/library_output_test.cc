// Where the helper library's lines go. Every text an operation prints is
// checked byte for byte on standard output (the default), and each call is
// run again with the output sent to a stream, to a function and nowhere:
// then standard output stays empty, the stream or function receives exactly
// the default text, and results, records, opens and backups are the same as
// with the default.
#include "mw/utils/NVRamHelper"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "capture_stdout.h"
#include "default_output_afterwards.h"
#include "fake_record_platform.h"
#include "records.h"
#include "temp_dir.h"

namespace nvram_test {
namespace {

using kelo_middleware::NVRamHelper;

const char kInfoText[] = "CDM123456789012:0123-flag:key-4567";
constexpr uint32_t kInfoVersion = 654321;
const char kNewAddress[6] = {
    0x10, 0x2f, 0x00, static_cast<char>(0xa0), static_cast<char>(0xff), 0x07};

// The store every call starts from: filler, the Wi-Fi MAC address
// 02:a7:3c:f0:4d:5e, the product-information text and version above, and
// custom1 as never written ("555555").
std::map<int, std::string> StartRecords() {
  const std::string wifi = WithWifiMac(
      Filler(kWifiRecordSize, 1), Address{0x02, 0xa7, 0x3c, 0xf0, 0x4d, 0x5e});
  std::string info = WithInfoVersion(Filler(kInfoRecordSize, 3), kInfoVersion);
  // The text with its zero byte, the rest of the field left as filler.
  info.replace(kInfoTextOffset, sizeof(kInfoText), kInfoText,
               sizeof(kInfoText));
  return {{kWifiLid, wifi},
          {kBtLid, Filler(kBtRecordSize, 2)},
          {kInfoLid, info},
          {kCustom1Lid, kShippedCustom1}};
}

// An output function that keeps every piece it receives.
struct Pieces {
  std::vector<std::string> pieces;
  std::string Joined() const {
    std::string text;
    for (const std::string& piece : pieces) text += piece;
    return text;
  }
};

void KeepPiece(void* context, const char* text, size_t length) {
  // The text is zero-terminated at `length`, so it may be used as a C string.
  EXPECT_EQ(strlen(text), length);
  static_cast<Pieces*>(context)->pieces.emplace_back(text, length);
}

enum class Output { kDefault, kStream, kFunction, kSilenced };

const char* OutputName(Output output) {
  switch (output) {
    case Output::kDefault:
      return "default";
    case Output::kStream:
      return "stream";
    case Output::kFunction:
      return "function";
    case Output::kSilenced:
      return "silenced";
  }
  return "?";
}

// One call on a fresh store, with the output chosen, and what it left.
struct CallRun {
  int64_t result = 0;
  std::string on_stdout;
  std::string chosen;  // what the stream or the function received
  std::vector<std::string> pieces;
  std::map<int, std::string> records;
  std::vector<std::pair<int, bool>> opens;
  int backups = 0;
};

struct OutputCase {
  const char* name;
  // Scripts failures into the platform before the call.
  std::function<void(FakeRecordPlatform&)> script;
  // The call; its result widened so that both int and unsigned fit.
  std::function<int64_t()> call;
  int64_t result;
  std::string output;  // what it prints by default, byte for byte
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

CallRun RunCase(const OutputCase& c, Output output) {
  const DefaultOutputAfterwards restore;
  FakeRecordPlatform platform;
  platform.records = StartRecords();
  if (c.script) c.script(platform);

  CallRun run;
  FILE* stream = nullptr;
  Pieces pieces;
  switch (output) {
    case Output::kDefault:
      break;
    case Output::kStream:
      stream = tmpfile();
      EXPECT_NE(stream, nullptr);
      EXPECT_EQ(NVRamHelper::SetOutputStream(stream), 1);
      break;
    case Output::kFunction:
      EXPECT_EQ(NVRamHelper::SetOutputFunction(KeepPiece, &pieces), 1);
      break;
    case Output::kSilenced:
      NVRamHelper::SilenceOutput();
      break;
  }
  {
    CaptureStdout capture;
    run.result = c.call();
    run.on_stdout = capture.Finish();
  }
  if (stream != nullptr) {
    rewind(stream);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), stream)) > 0;) {
      run.chosen.append(buffer, n);
    }
    fclose(stream);
  }
  if (output == Output::kFunction) {
    run.chosen = pieces.Joined();
    run.pieces = pieces.pieces;
  }
  run.records = platform.records;
  for (const auto& open : platform.opens) {
    run.opens.emplace_back(open.lid, open.is_read);
  }
  run.backups = platform.backups;
  return run;
}

std::string MacLine() { return "write wifi mac:10:2f:00:a0:ff:07"; }

const OutputCase kCases[] = {
    {"ReadWifiMac", nullptr,
     [] {
       char mac[6];
       return NVRamHelper::ReadWifiMac(mac, 6);
     },
     1, ""},
    {"ReadWifiMacOpenFails",
     [](FakeRecordPlatform& p) { p.read_script[kWifiLid].fail_open = true; },
     [] {
       char mac[6];
       return NVRamHelper::ReadWifiMac(mac, 6);
     },
     0, "ReadWifi,293\n"},
    {"WriteWifiMac", nullptr,
     [] { return NVRamHelper::WriteWifiMac(kNewAddress, 6); }, 1, MacLine()},
    {"WriteWifiMacShortWrite",
     [](FakeRecordPlatform& p) { p.write_script[kWifiLid].write_result = 100; },
     [] { return NVRamHelper::WriteWifiMac(kNewAddress, 6); }, 0,
     MacLine() + "ret:100,WriteWifi,346\n"},
    {"WriteWifiMacSizeRefused", nullptr,
     [] { return NVRamHelper::WriteWifiMac(kNewAddress, 5); }, 0, ""},
    {"ReadBtAddrCountFails",
     [](FakeRecordPlatform& p) { p.read_script[kBtLid].rec_num = 2; },
     [] {
       char addr[6];
       return NVRamHelper::ReadBtAddr(addr, 6);
     },
     0, "ReadBt,220\n"},
    {"WriteBtAddr", nullptr,
     [] { return NVRamHelper::WriteBtAddr(kNewAddress, 6); }, 1, ""},
    {"WriteBtAddrBackupFails",
     [](FakeRecordPlatform& p) { p.backup_result = 0; },
     [] { return NVRamHelper::WriteBtAddr(kNewAddress, 6); }, 0,
     "WriteBt,280\n"},
    {"ReadInfo", nullptr,
     [] {
       std::string sn, flag, key;
       return NVRamHelper::ReadInfo(sn, flag, key);
     },
     1, std::string("product info:") + kInfoText + "\n"},
    {"WriteInfo", nullptr,
     [] { return NVRamHelper::WriteInfo("QD0312345678901", "f", "k"); }, 1, ""},
    // A damaged record (its file no longer one record): the write stops at
    // the read it starts with, and says so with the Read... line.
    {"WriteInfoDamagedRecord",
     [](FakeRecordPlatform& p) { p.read_script[kInfoLid].rec_num = 0; },
     [] { return NVRamHelper::WriteInfo("QD0312345678901", "f", "k"); }, 0,
     "ReadProductInfo,72\n"},
    {"ReadInfover", nullptr, [] { return NVRamHelper::ReadInfover(); },
     kInfoVersion, "info ver:654321\n"},
    {"WriteInfoverCloseFails",
     [](FakeRecordPlatform& p) {
       p.write_script[kInfoLid].close_result = false;
     },
     [] { return NVRamHelper::WriteInfover(123456); }, 1,
     "WriteProductInfo,123\n"},
    {"ReadVersion", nullptr, [] { return NVRamHelper::ReadVersion(); }, 53,
     "custom1 info:53\n"},
    {"WriteVersion", nullptr, [] { return NVRamHelper::WriteVersion(52); }, 1,
     "size 7,num 1,struct 7\n"},
    {"WriteVersionSizeFails",
     [](FakeRecordPlatform& p) { p.write_script[kCustom1Lid].rec_size = 8; },
     [] { return NVRamHelper::WriteVersion(52); }, 0,
     "size 8,num 1,struct 7\nWriteCustom1Info,186\n"},
    {"ReadVersionStr", nullptr,
     [] {
       std::string version;
       return NVRamHelper::ReadVersionStr(version);
     },
     1, "custom1 info:555555\n"},
    {"ReadVersionStrTransferFails",
     [](FakeRecordPlatform& p) { p.read_script[kCustom1Lid].read_result = -1; },
     [] {
       std::string version;
       return NVRamHelper::ReadVersionStr(version);
     },
     0, "ReadCustom1Info,154\n"},
    {"WriteVersionStr", nullptr,
     [] { return NVRamHelper::WriteVersionStr("123456"); }, 1,
     "str 123456 verint 123456 verlen 6size 7,num 1,struct 7\n"},
    {"WriteVersionStrRefused", nullptr,
     [] { return NVRamHelper::WriteVersionStr("abc"); }, 0,
     "str abc verint 0 verlen 3"},
    // A text longer than any fixed buffer the library might format into.
    {"WriteVersionStrLongText", nullptr,
     [] { return NVRamHelper::WriteVersionStr(std::string(3000, 'x')); }, 0,
     "str " + std::string(3000, 'x') + " verint 0 verlen 3000"},
};

class LibraryOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(LibraryOutputTest, DefaultPrintsOnStdoutOthersTakeItAll) {
  const OutputCase& c = GetParam();
  const CallRun with_default = RunCase(c, Output::kDefault);
  EXPECT_EQ(with_default.on_stdout, c.output);
  EXPECT_EQ(with_default.result, c.result);

  for (Output output :
       {Output::kStream, Output::kFunction, Output::kSilenced}) {
    SCOPED_TRACE(OutputName(output));
    const CallRun run = RunCase(c, output);
    EXPECT_EQ(run.on_stdout, "");
    EXPECT_EQ(run.chosen, output == Output::kSilenced ? "" : c.output);
    EXPECT_EQ(run.result, with_default.result);
    EXPECT_EQ(run.records, with_default.records);
    EXPECT_EQ(run.opens, with_default.opens);
    EXPECT_EQ(run.backups, with_default.backups);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLine, LibraryOutputTest,
                         ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OutputCase>& info) {
                           return std::string(info.param.name);
                         });

// An output function receives what each printf printed before, one piece
// at a time: the texts without a line end are pieces of their own.
TEST(LibraryOutputPiecesTest, OnePiecePerPrintedText) {
  struct PieceCase {
    const OutputCase* c;
    std::vector<std::string> pieces;
  };
  const auto find = [](const std::string& name) {
    for (const OutputCase& c : kCases) {
      if (name == c.name) return &c;
    }
    ADD_FAILURE() << "no case " << name;
    return &kCases[0];
  };
  const PieceCase piece_cases[] = {
      {find("WriteVersionStr"),
       {"str 123456 verint 123456 verlen 6", "size 7,num 1,struct 7\n"}},
      {find("WriteWifiMacShortWrite"), {MacLine(), "ret:100,WriteWifi,346\n"}},
      {find("WriteVersionSizeFails"),
       {"size 8,num 1,struct 7\n", "WriteCustom1Info,186\n"}},
      {find("ReadInfo"), {std::string("product info:") + kInfoText + "\n"}},
  };
  for (const PieceCase& piece_case : piece_cases) {
    SCOPED_TRACE(piece_case.c->name);
    EXPECT_EQ(RunCase(*piece_case.c, Output::kFunction).pieces,
              piece_case.pieces);
  }
}

class LibraryOutputChoiceTest : public ::testing::Test {
 protected:
  LibraryOutputChoiceTest() { platform_.records = StartRecords(); }

  // ReadInfover between two texts of std::cout, all captured together.
  static std::string ReadBetweenCoutTexts() {
    CaptureStdout capture;
    std::cout << "before ";
    NVRamHelper::ReadInfover();
    std::cout << "after\n";
    return capture.Finish();
  }

  const DefaultOutputAfterwards restore_;
  FakeRecordPlatform platform_;
};

// The default output keeps program order with the caller's std::cout, as
// the tool's report needs; stdout chosen again is the default again.
TEST_F(LibraryOutputChoiceTest, StdoutKeepsProgramOrderWithCout) {
  EXPECT_EQ(ReadBetweenCoutTexts(), "before info ver:654321\nafter\n");
  NVRamHelper::SilenceOutput();
  EXPECT_EQ(ReadBetweenCoutTexts(), "before after\n");
  EXPECT_EQ(NVRamHelper::SetOutputStream(stdout), 1);
  EXPECT_EQ(ReadBetweenCoutTexts(), "before info ver:654321\nafter\n");
}

// A null stream or function is refused and the output stays as it was.
TEST_F(LibraryOutputChoiceTest, NullIsRefusedAndKeepsTheOutput) {
  Pieces pieces;
  ASSERT_EQ(NVRamHelper::SetOutputFunction(KeepPiece, &pieces), 1);
  EXPECT_EQ(NVRamHelper::SetOutputStream(nullptr), 0);
  EXPECT_EQ(NVRamHelper::SetOutputFunction(nullptr, &pieces), 0);
  EXPECT_EQ(ReadBetweenCoutTexts(), "before after\n");
  EXPECT_EQ(pieces.Joined(), "info ver:654321\n");

  NVRamHelper::SilenceOutput();
  EXPECT_EQ(NVRamHelper::SetOutputStream(nullptr), 0);
  EXPECT_EQ(ReadBetweenCoutTexts(), "before after\n");
  EXPECT_EQ(pieces.Joined(), "info ver:654321\n");
}

// An output function may change the output itself: the next text goes to
// the new one, and nothing waits on the library's own lock.
TEST_F(LibraryOutputChoiceTest, FunctionMayChangeTheOutput) {
  struct Once {
    std::string text;
  } once;
  ASSERT_EQ(NVRamHelper::SetOutputFunction(
                [](void* context, const char* text, size_t length) {
                  static_cast<Once*>(context)->text.append(text, length);
                  NVRamHelper::SilenceOutput();
                },
                &once),
            1);
  CaptureStdout capture;
  EXPECT_EQ(NVRamHelper::WriteVersionStr("123456"), 1);
  EXPECT_EQ(capture.Finish(), "");
  EXPECT_EQ(once.text, "str 123456 verint 123456 verlen 6");
  EXPECT_EQ(platform_.records[kCustom1Lid], std::string("123456\0", 7));
}

}  // namespace
}  // namespace nvram_test
