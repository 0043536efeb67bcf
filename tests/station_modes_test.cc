// The tool's modes beside "-r" and "-w", through the built binary: the
// configuration string from standard input ("-w PRODUCT -"), the check-only
// mode "-c" and the one-field query "-g".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "expected_output.h"
#include "expected_text.h"
#include "identity.h"
#include "temp_dir.h"
#include "tool_runner.h"

namespace nvram_test {
namespace {

SpawnOptions Input(const std::string& bytes) {
  SpawnOptions options;
  options.feed_input = true;
  options.input = bytes;
  return options;
}

// Every file of a store, by name, with its bytes.
std::vector<std::pair<std::string, std::string>> StoreFiles(
    const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : ListDir(dir)) {
    files.push_back({name, ReadFileOrDie(dir + "/" + name)});
  }
  return files;
}

// "-w PRODUCT -" prints what "-w PRODUCT CONFIG" prints and leaves the same
// store, byte for byte; with or without the line end, over another identity.
TEST(ConfigFromInput, WritesAsTheCommandLineDoes) {
  const Identity before = MakeIdentity(60);
  const Identity id = MakeIdentity(61);
  for (const std::string end : {"\n", "", "\nsecond line\n"}) {
    SCOPED_TRACE("line end " + ::testing::PrintToString(end));
    TempDir by_argument, by_input;
    for (const TempDir* store : {&by_argument, &by_input}) {
      ASSERT_EQ(
          RunTool({"-w", "cadmira", before.ConfigString()}, store->path()).out,
          SuccessOutput(before));
    }
    const ToolResult a =
        RunTool({"-w", "cadmira", id.ConfigString()}, by_argument.path());
    const ToolResult b = RunTool({"-w", "cadmira", "-"}, by_input.path(),
                                 Input(id.ConfigString() + end));
    EXPECT_EQ(b.out, SuccessOutput(id));
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.err, "");
    EXPECT_EQ(b.exit_status, 0);
    EXPECT_EQ(StoreFiles(by_input.path()), StoreFiles(by_argument.path()));
    EXPECT_EQ(RunTool({"-r"}, by_input.path()).out, ReadReport(id));
  }
}

// Refused from standard input as from the command line: nothing written.
TEST(ConfigFromInput, RefusesAsTheCommandLineDoes) {
  const Identity id = MakeIdentity(62);
  for (const std::string& input :
       {std::string(), std::string("\n"), std::string("-\n"),
        "x" + id.ConfigString(), "\n" + id.ConfigString() + "\n"}) {
    SCOPED_TRACE(input);
    TempDir store;
    const ToolResult r =
        RunTool({"-w", "cadmira", "-"}, store.path(), Input(input));
    EXPECT_EQ(r.out, WriteHead(PRODUCT_TYPE_CDM) +
                         "Regex Not Match, Write NVRAM Failed\n");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(ListDir(store.path()), std::vector<std::string>{});
  }
}

struct CheckCase {
  const char* name;
  std::string word;
  std::string config;
  bool from_input;
  std::string out;
  int status;
};

// "-c": the write's answer on the string, and nothing written.
TEST(CheckOnly, AnswersAsTheWriteWouldAndWritesNothing) {
  const Identity id = MakeIdentity(63);
  ConfigFields low = id.Fields();
  low.ver = "000001";
  ConfigFields high = id.Fields();
  high.ver = "999999";
  const std::string edge_low = [&] {
    ConfigFields f = id.Fields();
    f.ver = "100001";
    return f.Joined();
  }();
  const std::vector<CheckCase> cases = {
      {"pass", "cadmira", id.ConfigString(), false, "Check NVRAM Success\n", 0},
      {"pass_from_input", "cadmira", id.ConfigString(), true,
       "Check NVRAM Success\n", 0},
      {"lowest_version", "cadmira", edge_low, false, "Check NVRAM Success\n",
       0},
      {"other_product", "tessil", id.ConfigString(), false,
       "Regex Not Match, Check NVRAM Failed\n", 1},
      {"unknown_word", "nonsense", id.ConfigString(), false,
       "Unknown Product, Check NVRAM Failed\n", 1},
      {"word_in_other_case", "Cadmira", id.ConfigString(), true,
       "Unknown Product, Check NVRAM Failed\n", 1},
      {"version_too_low", "cadmira", low.Joined(), false,
       "version:1 Out Of Range, Check NVRAM Failed\n", 1},
      {"version_too_high", "cadmira", high.Joined(), true,
       "version:999999 Out Of Range, Check NVRAM Failed\n", 1},
      {"short_key", "cadmira", id.ConfigString().substr(0, 75), false,
       "Regex Not Match, Check NVRAM Failed\n", 1},
      {"empty_input", "cadmira", "", true,
       "Regex Not Match, Check NVRAM Failed\n", 1},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    const ToolResult r =
        c.from_input
            ? RunTool({"-c", c.word, "-"}, store.path(), Input(c.config + "\n"))
            : RunTool({"-c", c.word, c.config}, store.path());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(ListDir(store.path()), std::vector<std::string>{});
    // The write agrees: it stores exactly what the check passes.
    const ToolResult w = RunTool({"-w", c.word, c.config}, store.path());
    const bool wrote = w.out.size() >= 20 && w.out.substr(w.out.size() - 20) ==
                                                 "Write NVRAM Success\n";
    EXPECT_EQ(wrote, c.status == 0) << w.out;
  }
}

// "-g FIELD": the value and a line end, nothing else, status 0.
TEST(OneField, PrintsEachFieldAlone) {
  TempDir store;
  const Identity id = MakeIdentity(64);
  ASSERT_EQ(RunTool({"-w", "cadmira", id.ConfigString()}, store.path()).out,
            SuccessOutput(id));
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"serial", id.sn},
      {"version", std::to_string(id.version)},
      {"bt-address", AddressText(id.bt)},
      {"wifi-address", AddressText(id.wifi)},
      {"flag", id.flag},
      {"key", id.key},
  };
  for (const auto& [name, value] : fields) {
    SCOPED_TRACE(name);
    const ToolResult r = RunTool({"-g", name}, store.path());
    EXPECT_EQ(r.out, value + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
  }
}

// Records lost after a write are restored from the backup, as "-r" does.
TEST(OneField, ReadsLostRecordsFromTheBackup) {
  TempDir store;
  const Identity id = MakeIdentity(65);
  ASSERT_EQ(RunTool({"-w", "cadmira", id.ConfigString()}, store.path()).out,
            SuccessOutput(id));
  for (const std::string& name : ListDir(store.path())) {
    if (name != "backup.bin") RemoveTree(store / name);
  }
  EXPECT_EQ(RunTool({"-g", "key"}, store.path()).out, id.key + "\n");
  EXPECT_EQ(RunTool({"-g", "wifi-address"}, store.path()).out,
            AddressText(id.wifi) + "\n");
  EXPECT_EQ(RunTool({"-r"}, store.path()).out, ReadReport(id));
}

// An unknown field, or a record that cannot be read: nothing on standard
// output, one line on standard error, a status other than 0.
TEST(OneField, FailsAloud) {
  TempDir written;
  const Identity id = MakeIdentity(66);
  ASSERT_EQ(RunTool({"-w", "cadmira", id.ConfigString()}, written.path()).out,
            SuccessOutput(id));
  TempDir fresh;
  struct Failure {
    std::string store;
    std::string field;
    int status;
    std::string err;
  };
  const std::vector<Failure> failures = {
      {written.path(), "Serial", 2,
       "nvram_helper: unknown field \"Serial\" (serial, version, bt-address, "
       "wifi-address, flag, key)\n"},
      {written.path(), "", 2,
       "nvram_helper: unknown field \"\" (serial, version, bt-address, "
       "wifi-address, flag, key)\n"},
      {written.path(), "SN", 2,
       "nvram_helper: unknown field \"SN\" (serial, version, bt-address, "
       "wifi-address, flag, key)\n"},
      // A fresh store: its address records read as zeros, but the report
      // fails (version 0), and so does every field.
      {fresh.path(), "serial", 1, "nvram_helper: cannot read the identity\n"},
      {fresh.path(), "version", 1, "nvram_helper: cannot read the identity\n"},
      {fresh.path(), "bt-address", 1,
       "nvram_helper: cannot read the identity\n"},
      {fresh.path(), "wifi-address", 1,
       "nvram_helper: cannot read the identity\n"},
      {fresh.path(), "key", 1, "nvram_helper: cannot read the identity\n"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.field + " on " + f.store);
    const ToolResult r = RunTool({"-g", f.field}, f.store);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, f.err);
    EXPECT_EQ(r.exit_status, f.status);
  }
}

// A field that holds nothing, as a record made afresh holds it: an all-zero
// address, an empty serial, flag or key. The identity reads as a whole, but
// that field answers status 1 and one line on standard error, nothing on
// standard output; the other fields answer as before.
TEST(OneField, FieldThatHoldsNothingFails) {
  const Identity id = MakeIdentity(67);
  struct Case {
    const char* name;
    std::string file;  // replaced with `bytes` after the write
    std::string bytes;
    std::vector<std::string> empty_fields;
  };
  const std::string zero_text_info =
      WithInfoVersion(std::string(kInfoRecordSize, '\0'), id.version);
  const std::vector<Case> cases = {
      {"zero Wi-Fi address",
       "42.bin",
       std::string(kWifiRecordSize, '\0'),
       {"wifi-address"}},
      {"zero Bluetooth address",
       "1.bin",
       std::string(kBtRecordSize, '\0'),
       {"bt-address"}},
      // A serial can be empty only where the whole read fails.
      {"no key",
       "48.bin",
       WithInfoText(zero_text_info, id.sn + ":" + id.flag + ":"),
       {"key"}},
      {"no flag",
       "48.bin",
       WithInfoText(zero_text_info, id.sn + "::" + id.key),
       {"flag"}},
  };
  const std::vector<std::pair<std::string, std::string>> values = {
      {"serial", id.sn},
      {"version", std::to_string(id.version)},
      {"bt-address", AddressText(id.bt)},
      {"wifi-address", AddressText(id.wifi)},
      {"flag", id.flag},
      {"key", id.key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    ASSERT_EQ(RunTool({"-w", "cadmira", id.ConfigString()}, store.path()).out,
              SuccessOutput(id));
    WriteFileOrDie(store / c.file, c.bytes);
    for (const auto& [field, value] : values) {
      SCOPED_TRACE(field);
      const ToolResult r = RunTool({"-g", field}, store.path());
      if (std::find(c.empty_fields.begin(), c.empty_fields.end(), field) !=
          c.empty_fields.end()) {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "nvram_helper: no " + field + " is stored\n");
        EXPECT_EQ(r.exit_status, 1);
      } else {
        EXPECT_EQ(r.out, value + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_status, 0);
      }
    }
  }
}

// A lost Wi-Fi record with a backup that cannot be used is made afresh,
// with zeros: "-r" reports it as it always has, but "-g" does not hand out
// an address that was never written.
TEST(OneField, LostAddressIsNotReported) {
  TempDir store;
  const Identity id = MakeIdentity(68);
  ASSERT_EQ(RunTool({"-w", "cadmira", id.ConfigString()}, store.path()).out,
            SuccessOutput(id));
  std::string backup = ReadFileOrDie(store / "backup.bin");
  backup[20] = static_cast<char>(backup[20] ^ 1);
  WriteFileOrDie(store / "backup.bin", backup);
  RemoveTree(store / "42.bin");

  const ToolResult g = RunTool({"-g", "wifi-address"}, store.path());
  EXPECT_EQ(g.out, "");
  EXPECT_EQ(g.err, "nvram_helper: no wifi-address is stored\n");
  EXPECT_EQ(g.exit_status, 1);
  Identity restored = id;
  restored.wifi = {};
  EXPECT_EQ(RunTool({"-r"}, store.path()).out, ReadReport(restored));
  EXPECT_EQ(RunTool({"-g", "key"}, store.path()).out, id.key + "\n");
}

// A store that cannot be read (its directory's place taken by a file).
TEST(OneField, StoreThatCannotBeRead) {
  TempDir dir;
  WriteFileOrDie(dir / "file", "");
  const ToolResult r = RunTool({"-g", "flag"}, dir / "file/store");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nvram_helper: cannot read the identity\n");
  EXPECT_EQ(r.exit_status, 1);
}

// Other shapes of "-g" are the usage text, as every unknown shape is.
TEST(OneField, OtherShapesShowTheUsage) {
  TempDir store;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-g"},
        std::vector<std::string>{"-g", "serial", "key"}}) {
    const ToolResult r = RunTool(args, store.path());
    EXPECT_EQ(r.out, kUsageText);
    EXPECT_EQ(r.exit_status, 0);
  }
}

}  // namespace
}  // namespace nvram_test
