// The tool's modes beside "-r" and "-w", through the built binary: the
// configuration string from standard input ("-w PRODUCT -"), the check-only
// mode "-c" and the one-field query "-g"; and the checks "-c" is made of,
// through the front end's functions.
#include "station_modes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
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
  for (const std::string end : {"\n", "", "\nsecond line\n", "\r\n", "\r"}) {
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
        "x" + id.ConfigString(), "\n" + id.ConfigString() + "\n",
        // A CR but just before the line end is a byte of the line.
        id.ConfigString() + "\r\r\n", "\r" + id.ConfigString() + "\n"}) {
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
  // "-w" with the same input stores exactly what the check passes; but
  // "-w -" reads the first line only, where "-c" refuses a second one.
  bool write_agrees = true;
};

// `config` with field `index` (0 to 5) replaced by `value`.
std::string WithField(const Identity& id, int index, const std::string& value) {
  ConfigFields f = id.Fields();
  std::string* const fields[6] = {&f.sn,   &f.ver,  &f.bt,
                                  &f.wifi, &f.flag, &f.key};
  *fields[index] = value;
  return f.Joined();
}

std::string Refusal(const std::string& word, const std::string& reason) {
  return word + ": " + reason + ", Check NVRAM Failed\n";
}

// "-c": the write's answer on the string, the first fault's reason word,
// and nothing written. From standard input the string is given with a line
// end (CONFIG_STRING is fed as it is).
TEST(CheckOnly, AnswersAsTheWriteWouldAndWritesNothing) {
  const Identity id = MakeIdentity(63);
  const std::string config = id.ConfigString();
  const std::string good_key = id.key;
  const std::vector<CheckCase> cases = {
      {"pass", "cadmira", config, false, "Check NVRAM Success\n", 0},
      {"pass_from_input", "cadmira", config + "\n", true,
       "Check NVRAM Success\n", 0},
      {"cr_lf", "cadmira", config + "\r\n", true, "Check NVRAM Success\n", 0},
      {"last_line_without_end", "cadmira", config, true,
       "Check NVRAM Success\n", 0},
      {"lowest_version", "cadmira", WithField(id, 1, "100001"), false,
       "Check NVRAM Success\n", 0},
      {"other_product", "tessil", config, false,
       Refusal("serial", "Regex Not Match"), 1},
      {"unknown_word", "nonsense", config, false,
       Refusal("product", "Unknown Product"), 1},
      {"word_in_other_case", "Cadmira", config + "\n", true,
       Refusal("product", "Unknown Product"), 1},
      {"version_too_low", "cadmira", WithField(id, 1, "000001"), false,
       Refusal("version", "version:1 Out Of Range"), 1},
      {"version_too_high", "cadmira", WithField(id, 1, "999999") + "\n", true,
       Refusal("version", "version:999999 Out Of Range"), 1},
      {"version_not_six_digits", "cadmira", WithField(id, 1, "65432"), false,
       Refusal("version", "Regex Not Match"), 1},
      {"bt_address", "cadmira", WithField(id, 2, "aa:bb:cc:dd:ee"), false,
       Refusal("bt-address", "Regex Not Match"), 1},
      {"wifi_address", "cadmira", WithField(id, 3, "02:a7:3c:f0:4d:5g"), false,
       Refusal("wifi-address", "Regex Not Match"), 1},
      {"flag", "cadmira", WithField(id, 4, id.flag + "0"), false,
       Refusal("flag", "Regex Not Match"), 1},
      {"short_key", "cadmira", config.substr(0, config.size() - 1), false,
       Refusal("key", "Regex Not Match"), 1},
      // The first field at fault is named, whatever follows it.
      {"key_first", "cadmira",
       good_key + "," + WithField(id, 5, id.sn).substr(id.sn.size() + 1), false,
       Refusal("serial", "Regex Not Match"), 1},
      {"five_fields", "cadmira", config.substr(0, config.rfind(',')), false,
       Refusal("field-count", "Not Six Fields"), 1},
      {"seven_fields", "cadmira", config + ",x", false,
       Refusal("field-count", "Not Six Fields"), 1},
      {"empty_field", "cadmira", WithField(id, 4, ""), false,
       Refusal("flag", "Regex Not Match"), 1},
      {"empty_line", "cadmira", "\n", true,
       Refusal("field-count", "Not Six Fields"), 1},
      {"empty_input", "cadmira", "", true, Refusal("lines", "Not One Line"), 1},
      // One line is read, to its first LF: what follows is not read, as
      // a station that keeps its pipe open needs.
      {"two_lines", "cadmira", config + "\n" + config + "\n", true,
       "Check NVRAM Success\n", 0},
      {"second_line_garbage", "cadmira", config + "\n\x01x", true,
       "Check NVRAM Success\n", 0},
      {"line_break_in_argument", "cadmira", config + "\n", false,
       Refusal("lines", "Not One Line"), 1},
      {"nul", "cadmira",
       config.substr(0, 20) + std::string(1, '\0') + config.substr(20) + "\n",
       true, Refusal("bad-byte", "Control Byte"), 1},
      {"tab", "cadmira", "\t" + config, false,
       Refusal("bad-byte", "Control Byte"), 1},
      {"cr_inside", "cadmira", config + "\r\r\n", true,
       Refusal("bad-byte", "Control Byte"), 1},
      {"delete", "cadmira", config + "\x7f", false,
       Refusal("bad-byte", "Control Byte"), 1},
      // The bytes are checked before the product word.
      {"unknown_word_five_fields", "nonsense",
       config.substr(0, config.rfind(',')), false,
       Refusal("field-count", "Not Six Fields"), 1},
      {"longest_line", "cadmira",
       config + std::string(4096 - config.size(), 'f'), false,
       Refusal("key", "Regex Not Match"), 1},
      {"too_long", "cadmira",
       config + std::string(4097 - config.size(), 'f') + "\n", true,
       Refusal("too-long", "Line Too Long"), 1},
      {"megabyte_line", "cadmira", std::string(1 << 20, 'a') + "\n", true,
       Refusal("too-long", "Line Too Long"), 1},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    const ToolResult r =
        c.from_input
            ? RunTool({"-c", c.word, "-"}, store.path(), Input(c.config))
            : RunTool({"-c", c.word, c.config}, store.path());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(ListDir(store.path()), std::vector<std::string>{});
    // The write agrees: it stores exactly what the check passes.
    const ToolResult w =
        c.from_input
            ? RunTool({"-w", c.word, "-"}, store.path(), Input(c.config))
            : RunTool({"-w", c.word, c.config}, store.path());
    const bool wrote = w.out.size() >= 20 && w.out.substr(w.out.size() - 20) ==
                                                 "Write NVRAM Success\n";
    EXPECT_EQ(wrote, c.write_agrees == (c.status == 0)) << w.out;
  }
}

// The reason word for a pattern that fails names a field whose own rule
// fails, the first one, and no word is given for a string the pattern
// matches: for every product, over strings each wrong in one field, or in
// two.
TEST(CheckOnly, FieldRulesAgreeWithThePattern) {
  const char* const names[6] = {"serial",       "version", "bt-address",
                                "wifi-address", "flag",    "key"};
  for (uint32_t t = 0; t < PRODUCT_TYPE_TOTAL; ++t) {
    const auto type = static_cast<PRODUCT_TYPE_T>(t);
    const Identity id = MakeIdentity(70 + static_cast<int>(t), type);
    SCOPED_TRACE(id.ProductWord());
    const std::string wrong[6] = {"X" + id.sn,      "1234567",
                                  "aa:bb:cc:dd:ee", "aa:bb:cc:dd:ee:fg",
                                  id.flag + "0",    id.key.substr(1)};
    std::string regex_error;
    EXPECT_TRUE(
        MatchesProductPattern(type, id.ConfigString().c_str(), &regex_error));
    EXPECT_EQ(FirstFailingField(type, id.ConfigString()), "");
    for (int first = 0; first < 6; ++first) {
      for (int second = first; second < 6; ++second) {
        std::string config = WithField(id, first, wrong[first]);
        if (second != first) {
          ConfigFields f = id.Fields();
          std::string* const fields[6] = {&f.sn,   &f.ver,  &f.bt,
                                          &f.wifi, &f.flag, &f.key};
          *fields[first] = wrong[first];
          *fields[second] = wrong[second];
          config = f.Joined();
        }
        SCOPED_TRACE(config);
        EXPECT_FALSE(MatchesProductPattern(type, config.c_str(), &regex_error));
        EXPECT_EQ(regex_error, "");
        EXPECT_EQ(FirstFailingField(type, config), names[first]);
      }
    }
    EXPECT_EQ(FirstFailingField(type, id.ConfigString() + ",x"), "field-count");
  }
}

// The faults of a line's bytes, the first of them, by its reason word; the
// line without its line end when there is none. The text is the line as
// given, nothing added: a command-line argument, or a line of input as the
// reader gives it (no LF; a CR before it kept); none where no line came.
TEST(CheckOnly, LineFaults) {
  const std::string six = "a,b,c,d,e,f";
  const std::vector<
      std::tuple<std::optional<std::string>, std::string, std::string>>
      cases = {
          {six, "", six},
          {six + "\r", "", six},
          {std::string(4086, 'a') + ",b,c,d,e,f\r", "",
           std::string(4086, 'a') + ",b,c,d,e,f"},
          {std::string(4087, 'a') + ",b,c,d,e,f", "too-long", ""},
          // Too long and more than one line: the length is told first.
          {std::string(4097, 'a') + "\nx", "too-long", ""},
          {std::nullopt, "lines", ""},
          {six + "\n", "lines", ""},
          {six + "\r\n", "lines", ""},
          {six + "\nx", "lines", ""},
          {"", "field-count", ""},
          {"a,b,c,d,e", "field-count", ""},
          {"a,b,c,d,e,f,", "field-count", ""},
          {"a,b,c,d,e,\x01f", "bad-byte", ""},
          {std::string("a,b,c,d,e\0,f", 12), "bad-byte", ""},
          {"a,b,c\r,d,e,f\r", "bad-byte", ""},
          // Bytes above 127 are for the fields' rules to refuse.
          {"a,b,c,d,e,\xe9", "", "a,b,c,d,e,\xe9"},
      };
  for (const auto& [text, word, line] : cases) {
    SCOPED_TRACE(
        ::testing::PrintToString(text.value_or("(none)").substr(0, 40)));
    std::string got = "unset";
    const CheckFault fault = ConfigLineFault(text ? &*text : nullptr, &got);
    EXPECT_EQ(FaultResult(fault).word, word);
    EXPECT_EQ(fault == CheckFault::kNone, word.empty());
    EXPECT_EQ(got, word.empty() ? line : "unset");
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

// A product-information record whose text holds a byte that no write
// stores, damaged or tampered with: "-g" refuses that field (a script would
// take a line break, an escape or a C1 control into its variable, or to its
// terminal) and answers the others; "-r" reports the record as it always
// has. A control byte is named as such; any other byte that the field's
// rule does not allow (above 127 included) as a byte no write stores.
TEST(OneField, StoredByteOutsideTheRuleIsRefused) {
  const Identity written = MakeIdentity(69);
  struct Case {
    const char* name;
    std::string field;
    Identity stored;
    const char* what;
  };
  std::vector<Case> cases;
  const auto with = [&](const char* name, const std::string& field,
                        std::string Identity::*member, const std::string& value,
                        const char* what = " holds a control byte\n") {
    Case c{name, field, written, what};
    c.stored.*member = value;
    cases.push_back(c);
  };
  const char* const other = " holds a byte no write stores\n";
  with("line breaks in the serial", "serial", &Identity::sn,
       written.sn + "\nRead NVRAM Success\n");
  with("escape in the serial", "serial", &Identity::sn, "\x1b[2J" + written.sn);
  with("tab in the flag", "flag", &Identity::flag,
       written.flag.substr(1) + "\t");
  with("carriage return ending the key", "key", &Identity::key,
       written.key + "\r");
  with("delete in the key", "key", &Identity::key, "\x7f" + written.key);
  with("UTF-8 C1 control in the serial", "serial", &Identity::sn,
       written.sn + "\xc2\x9b" + "2J", other);
  with("raw C1 control in the flag", "flag", &Identity::flag,
       "\x9b" + written.flag.substr(1), other);
  with("Latin-1 letter in the key", "key", &Identity::key,
       written.key.substr(1) + "\xe9", other);
  with("blank in the serial", "serial", &Identity::sn,
       written.sn.substr(0, 3) + " " + written.sn.substr(3), other);
  with("letter past f in the flag", "flag", &Identity::flag,
       "g" + written.flag.substr(1), other);
  with("colon-free punctuation in the key", "key", &Identity::key,
       written.key.substr(1) + "%", other);
  with("both: the control byte is named", "serial", &Identity::sn,
       "\xe9" + written.sn + "\x1b");
  const std::vector<std::pair<std::string, std::string>> others = {
      {"version", std::to_string(written.version)},
      {"bt-address", AddressText(written.bt)},
      {"wifi-address", AddressText(written.wifi)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    ASSERT_EQ(
        RunTool({"-w", "cadmira", written.ConfigString()}, store.path()).out,
        SuccessOutput(written));
    WriteFileOrDie(
        store / "48.bin",
        InfoRecordWithText(ReadFileOrDie(store / "48.bin"), c.stored));
    const ToolResult r = RunTool({"-g", c.field}, store.path());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nvram_helper: the stored " + c.field + c.what);
    EXPECT_EQ(r.exit_status, 1);
    for (const auto& [field, value] : others) {
      SCOPED_TRACE(field);
      const ToolResult o = RunTool({"-g", field}, store.path());
      EXPECT_EQ(o.out, value + "\n");
      EXPECT_EQ(o.err, "");
      EXPECT_EQ(o.exit_status, 0);
    }
    const ToolResult report = RunTool({"-r"}, store.path());
    EXPECT_EQ(report.out, ReadReport(c.stored));
    EXPECT_EQ(report.err, "");
    EXPECT_EQ(report.exit_status, 0);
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

// An answer that cannot be written (standard output on a full device) is
// no answer: "-g" and "-c" fail with one line on standard error, where a
// script would otherwise take an empty value or no reason for a success.
// "-r" and "-w" answer with their status text alone and keep status 0; an
// answer not yet begun fails as it always has.
TEST(StationModes, AnswerThatCannotBeWrittenFails) {
  TempDir store;
  const Identity id = MakeIdentity(59);
  ASSERT_EQ(RunTool({"-w", "cadmira", id.ConfigString()}, store.path()).out,
            SuccessOutput(id));
  const std::string not_written =
      "nvram_helper: cannot write the answer: No space left on device\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-g", "key"}, "", 1, not_written},
      {{"-g", "wifi-address"}, "", 1, not_written},
      {{"-g", "version"}, "", 1, not_written},
      {{"-c", "cadmira", id.ConfigString()}, "", 1, not_written},
      {{"-c", "cadmira", "-"}, id.ConfigString() + "\n", 1, not_written},
      {{"-c", "tessil", id.ConfigString()}, "", 1, not_written},
      {{"-g", "Serial"},
       "",
       2,
       "nvram_helper: unknown field \"Serial\" (serial, version, bt-address, "
       "wifi-address, flag, key)\n"},
      {{"-r"}, "", 0, ""},
      {{"-w", "cadmira", id.ConfigString()}, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    SpawnOptions options = Input(c.input);
    options.stdout_file = "/dev/full";
    const ToolResult r = RunTool(c.args, store.path(), options);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_status, c.status);
  }
  // The same answers written: the store was read, and written, whole.
  EXPECT_EQ(RunTool({"-g", "key"}, store.path()).out, id.key + "\n");
  EXPECT_EQ(RunTool({"-r"}, store.path()).out, ReadReport(id));
}

// "-g" and "-c" with an argument missing or one too many: one line on
// standard error, nothing on standard output, status 2. The usage text of
// every other shape stays as it is.
TEST(StationModes, WrongArgumentCountsFailAloud) {
  TempDir store;
  const std::string get = "nvram_helper: usage: nvram_helper -g <field>\n";
  const std::string check =
      "nvram_helper: usage: nvram_helper -c <product> <CONFIG_STRING|->\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-g"}, get},
      {{"-g", "serial", "key"}, get},
      {{"-c"}, check},
      {{"-c", "cadmira"}, check},
      {{"-c", "cadmira", "-", "x"}, check},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolResult r = RunTool(args, store.path(), Input("x\n"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.exit_status, 2);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-r", "-g"}, {"-w", "-g"}, {"-x"}}) {
    const ToolResult r = RunTool(args, store.path());
    EXPECT_EQ(r.out, kUsageText);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
  }
  EXPECT_EQ(ListDir(store.path()), std::vector<std::string>{});
}

// "-c -" and "-w -" read one line, to its first LF, and answer while the
// pipe it came on stays open, as a station's subprocess or ssh session
// keeps it.
TEST(ConfigFromInput, AnsweredWhileThePipeStaysOpen) {
  const Identity id = MakeIdentity(64);
  for (const char* mode : {"-c", "-w"}) {
    SCOPED_TRACE(mode);
    TempDir store;
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    SpawnOptions options;
    options.input_fd = in[0];
    Child child = StartTool({mode, "cadmira", "-"}, store.path(), options);
    close(in[0]);
    const std::string line = id.ConfigString() + "\n";
    ASSERT_EQ(write(in[1], line.data(), line.size()),
              static_cast<ssize_t>(line.size()));
    // The pipe is still open while the tool answers and exits.
    const ToolResult r = FinishTool(&child);
    close(in[1]);
    EXPECT_EQ(r.out, std::string(mode) == "-c" ? "Check NVRAM Success\n"
                                               : SuccessOutput(id));
    EXPECT_EQ(r.exit_status, 0);
  }
}

}  // namespace
}  // namespace nvram_test
