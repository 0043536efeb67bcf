// Arguments at their limits: the longest configuration string the system
// passes as one argument, bytes 0x80 to 0xFF, and store directories that
// are symbolic links, files or otherwise unusable. Each gives its defined
// output, byte for byte, and nothing crashes.
#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "expected_output.h"
#include "expected_text.h"
#include "store_check.h"
#include "store_files.h"
#include "temp_dir.h"
#include "tool_runner.h"

namespace nvram_test {
namespace {

// The full expected output of a write whose product word is accepted but whose configuration
// string is refused: the head for that product, then one failure line. Cases where the product
// word itself is refused expect kUsageText instead.
std::string NoMatch(PRODUCT_TYPE_T type) {
  return WriteHead(type) + "Regex Not Match, Write NVRAM Failed\n";
}

// The longest argument execve takes: MAX_ARG_STRLEN, 32 pages, counts the
// terminating zero.
size_t LongestArgument() {
  // With 4096-byte pages this is 4096 * 32 - 1 = 131071 characters, and the terminating zero fills
  // the last byte. The page size is asked for at run time because the limit grows with it.
  return static_cast<size_t>(sysconf(_SC_PAGESIZE)) * 32 - 1;
}

struct ArgumentCase {
  const char* name;
  // Both fields are functions, so the parameter table holds no argument strings of 128 KiB; each
  // is built when the test body calls it.
  std::function<std::vector<std::string>()> args;
  std::function<std::string()> out;
};
// Names the case in test listings.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class ArgumentLimitTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentLimitTest, GivesItsOutputAndTouchesNoRecord) {
  TempDir store;
  const ToolResult result = RunTool(GetParam().args(), store.path());
  // Checked first: a nonzero value means the system refused to start the tool, so the checks below
  // would say nothing about how the tool handles the argument.
  EXPECT_EQ(result.spawn_errno, 0) << strerror(result.spawn_errno);
  EXPECT_EQ(result.out, GetParam().out());
  EXPECT_EQ(result.err, "");
  // A refused argument still ends with status 0 and an empty stderr; the refusal shows only in
  // stdout.
  EXPECT_EQ(result.exit_status, 0);
  // The store starts empty and has to stay so. Even a lock file or a temporary file left by a
  // refused run would fail this.
  EXPECT_EQ(ListDir(store.path()), std::vector<std::string>{});
}

std::string Valid() { return MakeIdentity(3).ConfigString(); }

// The 128 bytes from 0x80 to 0xff in rising order. None is zero, so the string passes whole as a
// program argument. The counter is an int because a signed char could not hold these values and
// the loop would not end as written.
std::string AllHighBytes() {
  std::string bytes;
  for (int b = 0x80; b <= 0xff; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentLimitTest,
    ::testing::Values(
        ArgumentCase{"LongestStringStartingValid",
                     [] {
                       std::string data = Valid();
                       // Keeps the valid string as a prefix and pads it with 'a' to the limit, so
                       // a match on the beginning alone must not be enough.
                       data.resize(LongestArgument(), 'a');
                       return std::vector<std::string>{"-w", "cadmira", data};
                     },
                     [] { return NoMatch(PRODUCT_TYPE_CDM); }},
        ArgumentCase{"LongestStringOfHighBytes",
                     [] {
                       std::string data;
                       // Appends whole blocks of 128 bytes until the limit is reached or passed.
                       // For 131071 that takes 1024 blocks, or 131072 bytes, and the resize below
                       // cuts off the last one.
                       while (data.size() < LongestArgument())
                         data += AllHighBytes();
                       data.resize(LongestArgument());
                       return std::vector<std::string>{"-w", "zunta", data};
                     },
                     [] { return NoMatch(PRODUCT_TYPE_ZUNTA); }},
        ArgumentCase{"LongestStringOfCommas",
                     [] {
                       return std::vector<std::string>{
                           "-w", "drex", std::string(LongestArgument(), ',')};
                     },
                     [] { return NoMatch(PRODUCT_TYPE_DREX); }},
        ArgumentCase{"LongestProductWord",
                     [] {
                       // The configuration string stays valid here, so the overlong product word
                       // is the only reason for the usage text.
                       return std::vector<std::string>{
                           "-w", std::string(LongestArgument(), 'c'), Valid()};
                     },
                     [] { return std::string(kUsageText); }},
        ArgumentCase{"ReadWithLongestExtraArgument",
                     [] {
                       // An extra argument after -r, whatever its length, leads to the usage text
                       // and not to a read report.
                       return std::vector<std::string>{
                           "-r", std::string(LongestArgument(), 'r')};
                     },
                     [] { return std::string(kUsageText); }},
        ArgumentCase{
            "EveryHighByte",
            [] {
              return std::vector<std::string>{"-w", "cadmira", AllHighBytes()};
            },
            [] { return NoMatch(PRODUCT_TYPE_CDM); }},
        ArgumentCase{"HighByteInTheFlag",
                     [] {
                       std::string data = Valid();
                       // The place is counted from the end of the string. The index is unsigned,
                       // so the valid string must have at least 80 characters or the subtraction
                       // wraps round.
                       data[data.size() - 80] = static_cast<char>(0xe9);
                       return std::vector<std::string>{"-w", "cadmira", data};
                     },
                     [] { return NoMatch(PRODUCT_TYPE_CDM); }},
        ArgumentCase{"Utf8AfterAValidString",
                     [] {
                       // Everything before the two added bytes is valid, so this fails only if the
                       // match has to reach the end of the string.
                       return std::vector<std::string>{"-w", "cadmira",
                                                       Valid() + "\xc3\xa9"};
                     },
                     [] { return NoMatch(PRODUCT_TYPE_CDM); }},
        ArgumentCase{"FullwidthDigitInTheSerialNumber",
                     [] {
                       std::string data = Valid();
                       // One byte is replaced by three, so the string also grows by two bytes.
                       data.replace(3, 1, "\xef\xbc\x91");  // U+FF11
                       return std::vector<std::string>{"-w", "cadmira", data};
                     },
                     [] { return NoMatch(PRODUCT_TYPE_CDM); }},
        ArgumentCase{"HighByteInTheAddress",
                     [] {
                       std::string data = Valid();
                       // Changes the character just before the first colon. The string must
                       // contain a colon, with at least one character before it, for this index to
                       // be in range.
                       data[data.find(':') - 1] = static_cast<char>(0xb3);
                       return std::vector<std::string>{"-w", "cadmira", data};
                     },
                     [] { return NoMatch(PRODUCT_TYPE_CDM); }},
        ArgumentCase{
            "HighByteAfterTheProductWord",
            [] {
              // The known word is followed by one more byte, so the comparison must cover the
              // whole word and not just its prefix.
              return std::vector<std::string>{"-w", "cadmira\xff", Valid()};
            },
            [] { return std::string(kUsageText); }}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) {
      // The name becomes part of the test's name, so it must be unique in the list and made of
      // letters, digits or underscores.
      return info.param.name;
    });

TEST(ArgumentLimitTest, OneByteMoreIsRefusedByTheSystemNotTheTool) {
  TempDir store;
  std::string data = Valid();
  // One character over the limit: with 4096-byte pages, 131072 characters and the terminating zero
  // need 131073 bytes where 131072 are allowed.
  data.resize(LongestArgument() + 1, 'a');
  const ToolResult result = RunTool({"-w", "cadmira", data}, store.path());
  // The error comes from starting the program, so the tool never ran and its output is empty.
  EXPECT_EQ(result.spawn_errno, E2BIG);
  EXPECT_EQ(result.out, "");
}

TEST(HighByteRecordTest, ReadReportCarriesStoredHighBytesUnchanged) {
  TempDir store;
  Records records = BaseRecords(4);
  // The text is 6 + 36 + 1 + 128 = 171 bytes long. The middle part takes the first 36 high bytes,
  // 0x80 to 0xa3, and the last part takes all 128.
  const std::string text =
      "CDM\x80\xff:" + AllHighBytes().substr(0, 36) + ":" + AllHighBytes();
  // Replaces as many bytes as it inserts, so the record keeps its size and nothing after the text
  // moves.
  records[kInfoFile].replace(kInfoTextOffset, text.size(), text);
  // Address bytes above 0x7f would print with extra leading f digits if they were widened as
  // signed characters.
  records[kWifiFile] =
      WithWifiMac(records[kWifiFile], {0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff});
  WriteStore(store.path(), records);
  const ToolResult result = RunTool({"-r"}, store.path());
  EXPECT_EQ(result.out, ReadReportOf(records));
  // Looks for the key line directly, so this check does not depend on how ReadReportOf formats
  // high bytes.
  EXPECT_NE(result.out.find("KEY: " + AllHighBytes() + "\n"),
            std::string::npos);
}

// A store directory the stand-in cannot use: every open fails.
const char kReadFailed[] =
    "ReadWifi,293\nReadBt,216\nReadProductInfo,68\nReadProductInfo,68\n"
    "SN: \nver: 0\nBTMAC: 00:00:00:00:00:00\nWIFIMAC: 00:00:00:00:00:00\n"
    "FLAG: \nKEY: \nRead NVRAM Failed\n";

// No newline follows the version number, so a version of 2 gives "version:2ReadProductInfo,68" on
// one line. The expected text must keep that, as outputs are compared byte for byte.
std::string WriteFailed(const Identity& id) {
  return WriteHead(id.type) + AddressEchoes(id) +
         "ReadWifi,293\nReadBt,216\nReadProductInfo,68\nversion:" +
         std::to_string(id.version) +
         "ReadProductInfo,68\nWrite NVRAM Failed\n";
}

// Every entry of `dir`: a symbolic link by its target, a file by its bytes.
std::map<std::string, std::string> Entries(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const std::string& name : ListDir(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st;
    // lstat describes the link itself, so dangling and looping links can be listed too.
    lstat(path.c_str(), &st);
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      // readlink adds no terminating zero, so the string is built from the returned length; a
      // failure gives an empty target.
      const ssize_t n = readlink(path.c_str(), target, sizeof(target));
      entries[name] =
          "link to " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
      entries[name] = "file " + ReadFileOrDie(path);
    } else {
      // Stands for whatever is neither a link nor a regular file. Its contents are not listed, so
      // changes inside a subdirectory go unnoticed.
      entries[name] = "directory";
    }
  }
  return entries;
}

struct BadStoreCase {
  const char* name;
  // Makes the unusable store path under `root`.
  std::function<std::string(const TempDir& root)> make;
};
void PrintTo(const BadStoreCase& c, std::ostream* os) { *os << c.name; }

class UnusableStoreTest : public ::testing::TestWithParam<BadStoreCase> {};

TEST_P(UnusableStoreTest, EveryOpenFailsAndNothingIsCreated) {
  TempDir root;
  const std::string store = GetParam().make(root);
  // Taken after the case has set up its files and links, so the comparison at the end shows only
  // what the two runs changed.
  const auto entries_before = Entries(root.path());
  const ToolResult read = RunTool({"-r"}, store);
  EXPECT_EQ(read.out, kReadFailed);
  EXPECT_EQ(read.err, "");
  EXPECT_EQ(read.exit_status, 0);
  const Identity id = MakeIdentity(8);
  const ToolResult write =
      RunTool({"-w", id.ProductWord(), id.ConfigString()}, store);
  EXPECT_EQ(write.out, WriteFailed(id));
  EXPECT_EQ(write.err, "");
  EXPECT_EQ(write.exit_status, 0);
  EXPECT_EQ(Entries(root.path()), entries_before);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, UnusableStoreTest,
    ::testing::Values(
        BadStoreCase{"RegularFile",
                     [](const TempDir& root) {
                       WriteFileOrDie(root / "store", "not a directory");
                       return root / "store";
                     }},
        BadStoreCase{"SymlinkToRegularFile",
                     [](const TempDir& root) {
                       WriteFileOrDie(root / "file", "not a directory");
                       // A relative target is resolved from the directory holding the link, so it
                       // points to the file beside it wherever the root lies.
                       EXPECT_EQ(symlink("file", (root / "store").c_str()), 0);
                       return root / "store";
                     }},
        BadStoreCase{"DanglingSymlink",
                     [](const TempDir& root) {
                       // The target name is never created by the case, so a run that made a
                       // directory or file through the link would add an entry "nowhere" to the
                       // final listing.
                       EXPECT_EQ(symlink("nowhere", (root / "store").c_str()),
                                 0);
                       return root / "store";
                     }},
        BadStoreCase{"SymlinkLoop",
                     [](const TempDir& root) {
                       // Following a leads to b and back to a, so resolving the path ends in an
                       // error and never reaches a directory.
                       EXPECT_EQ(symlink("b", (root / "a").c_str()), 0);
                       EXPECT_EQ(symlink("a", (root / "b").c_str()), 0);
                       return root / "a";
                     }},
        BadStoreCase{"BelowARegularFile",
                     [](const TempDir& root) {
                       WriteFileOrDie(root / "file", "not a directory");
                       return root / "file/store";
                     }},
        BadStoreCase{"PathLongerThanPathMax",
                     [](const TempDir& root) {
                       std::string path = root.path();
                       // Each round adds 201 characters. From a root path of 20, 21 rounds give
                       // 4241, past a PATH_MAX of 4096. Components of 200 stay below the usual
                       // 255-character name limit, so the total length is what makes the path
                       // unusable.
                       while (path.size() <= PATH_MAX)
                         path += "/" + std::string(200, 'd');
                       return path;
                     }}),
    [](const ::testing::TestParamInfo<BadStoreCase>& info) {
      return info.param.name;
    });

TEST(SymlinkStoreTest, ASymlinkToADirectoryServesAsTheStore) {
  TempDir root;
  ASSERT_EQ(mkdir((root / "real").c_str(), 0700), 0);
  ASSERT_EQ(symlink("real", (root / "store").c_str()), 0);
  const Identity id = MakeIdentity(12);
  const ToolResult result =
      RunTool({"-w", id.ProductWord(), id.ConfigString()}, root / "store");
  EXPECT_EQ(result.out, SuccessOutput(id));
  // The directory starts empty, so the expected result is the identity written into zero-filled
  // records of the three fixed sizes. No custom1 record is among them, nor in the backup expected
  // below.
  Records defaults;
  defaults[kWifiFile] = std::string(kWifiRecordSize, '\0');
  defaults[kBtFile] = std::string(kBtRecordSize, '\0');
  defaults[kInfoFile] = std::string(kInfoRecordSize, '\0');
  const Records records = WithIdentity(defaults, id);
  for (const auto& record : records) {
    // Reads through the real directory, not the link, to show that the records landed in the
    // link's target.
    EXPECT_EQ(ReadFileOrDie(root / "real/" + record.first), record.second);
  }
  EXPECT_EQ(ReadFileOrDie(root / "real/" + kBackupFile), BackupOf(records));
  struct stat st;
  // lstat again, because stat would follow the link and could not tell whether the run had
  // replaced it with a directory.
  ASSERT_EQ(lstat((root / "store").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const ToolResult read = RunTool({"-r"}, root / "store");
  EXPECT_EQ(read.out, ReadReportOf(records));
}

}  // namespace
}  // namespace nvram_test
