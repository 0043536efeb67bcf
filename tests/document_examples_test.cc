// The examples that README.md and docs/library.md mark, run as a reader
// would run them:
//  - a shell example is an indented block right after the line
//    "<!-- example run by the tests -->" (blank lines between allowed).
//    Its "$ " lines are commands (a line that ends with "|" or "\" goes on
//    on the next), the lines after a command its output. The blocks of one
//    document run as one shell session in a scratch directory, against the
//    build tree's commands, and each command's output is compared byte for
//    byte with the document's.
//  - a C++ example is an indented block right after "<!-- C++ example
//    compiled by the tests -->": the build copies it into a function of
//    this test, which runs it.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mw/utils/NVRamHelper>
#include <string>
#include <vector>

#include "capture_stdout.h"
#include "example_session.h"
#include "gtest/gtest.h"
#include "nvram_tool_command.h"
#include "temp_dir.h"
#include "tool_runner.h"

namespace {

using nvram_test::CaptureStdout;
using nvram_test::ExampleSession;
using nvram_test::ReadFileOrDie;
using nvram_test::RunExampleSession;
using nvram_test::ShellExample;
using nvram_test::TempDir;
using nvram_test::WriteFileOrDie;

bool EndsWithContinuation(const std::string& line) {
  return !line.empty() && (line.back() == '|' || line.back() == '\\');
}

// The indented blocks that follow `mark` in `markdown`, each line without
// its four columns of indent.
std::vector<std::vector<std::string>> MarkedBlocks(const std::string& markdown,
                                                   const std::string& mark) {
  std::vector<std::vector<std::string>> blocks;
  enum { kText, kMarked, kBlock } state = kText;
  size_t at = 0;
  while (at < markdown.size()) {
    size_t end = markdown.find('\n', at);
    if (end == std::string::npos) end = markdown.size();
    const std::string line = markdown.substr(at, end - at);
    at = end + 1;
    const bool indented = line.rfind("    ", 0) == 0;
    if (state != kText && indented) {
      if (state == kMarked) blocks.emplace_back();
      blocks.back().push_back(line.substr(4));
      state = kBlock;
    } else if (state == kMarked && line.empty()) {
      continue;
    } else {
      state = line == mark ? kMarked : kText;
    }
  }
  return blocks;
}

std::vector<ShellExample> ShellExamples(const std::string& markdown) {
  std::vector<ShellExample> examples;
  for (const std::vector<std::string>& block :
       MarkedBlocks(markdown, "<!-- example run by the tests -->")) {
    bool continued = false;
    for (const std::string& line : block) {
      if (continued) {
        examples.back().command += "\n" + line;
      } else if (line.rfind("$ ", 0) == 0) {
        examples.push_back({line.substr(2), ""});
      } else if (!examples.empty()) {
        examples.back().output += line + "\n";
        continue;
      }
      continued = EndsWithContinuation(line);
    }
  }
  return examples;
}

TEST(DocumentExamples, TakesTheMarkedBlocksCommandsAndOutputs) {
  const std::string markdown =
      "Text.\n"
      "\n"
      "    $ not marked\n"
      "\n"
      "<!-- example run by the tests -->\n"
      "\n"
      "    $ printf '%s\\n' a |\n"
      "        cat\n"
      "    a\n"
      "    $ echo one \\\n"
      "      two\n"
      "    one two\n"
      "    $ true\n"
      "Text again.\n"
      "<!-- example run by the tests -->\n"
      "Not a block right after the mark.\n"
      "\n"
      "    $ not marked either\n"
      "<!-- example run by the tests -->\n"
      "    $ echo $?\n"
      "    0\n";
  const std::vector<ShellExample> want = {
      {"printf '%s\\n' a |\n    cat", "a\n"},
      {"echo one \\\n  two", "one two\n"},
      {"true", ""},
      {"echo $?", "0\n"},
  };
  EXPECT_EQ(ShellExamples(markdown), want);
}

// Where a document names the build's commands, and what stands for that
// path in the session: a directory of links to them.
struct DocumentCase {
  const char* name;
  const char* document;            // under the source tree
  std::vector<std::string> paths;  // replaced by the session's bin/
};

void PrintTo(const DocumentCase& c, std::ostream* out) { *out << c.document; }

std::string Quoted(const std::string& word) { return "'" + word + "'"; }

// A command of the build in `bin`, under the name it runs by: a link, or a
// script that starts it through the emulator of a cross build.
void PutCommand(const std::string& bin, const std::string& name,
                const std::string& file) {
  const std::string launcher = NVRAM_TOOL_LAUNCHER;
  if (launcher.empty()) {
    ASSERT_EQ(symlink(file.c_str(), (bin + "/" + name).c_str()), 0) << name;
    return;
  }
  std::string words;
  size_t at = 0;
  while (at < launcher.size()) {
    size_t end = launcher.find(';', at);
    if (end == std::string::npos) end = launcher.size();
    words += Quoted(launcher.substr(at, end - at)) + " ";
    at = end + 1;
  }
  WriteFileOrDie(bin + "/" + name,
                 "#!/bin/sh\nexec " + words + Quoted(file) + " \"$@\"\n", 0755);
}

// A temporary directory an example makes ("mktemp -d", as the documents
// make their stores) is made in the session's directory, which the caller
// removes, and not left in the TMPDIR of the test.
TEST(DocumentExamples, SessionKeepsTemporaryFilesInItsDirectory) {
  TempDir work, store;
  const ExampleSession ran = RunExampleSession(
      {{"d=$(mktemp -d) && case $d in \"$PWD\"/*) echo inside ;; "
        "*) echo \"outside: $d\" ;; esac",
        "inside\n"}},
      work.path(), "", store.path());
  EXPECT_EQ(ran.result.out, ran.want);
  EXPECT_EQ(ran.result.err, "");
  EXPECT_EQ(ran.result.exit_status, 0);
}

class DocumentExamplesTest : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(DocumentExamplesTest, RunAsShown) {
  const DocumentCase& c = GetParam();
  std::vector<ShellExample> examples = ShellExamples(
      ReadFileOrDie(std::string(NVRAM_SOURCE_DIR "/") + c.document));
  ASSERT_FALSE(examples.empty()) << c.document << " marks no example";
  TempDir work, store;
  const std::string bin = work / "bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  PutCommand(bin, "nvram_helper", NVRAM_HELPER_TOOL);
  PutCommand(bin, "nvram_provision", NVRAM_PROVISION_COMMAND);
  PutCommand(bin, "nvram_consumer", NVRAM_DOCUMENT_CONSUMER);
  // The documents' paths of the build's commands replaced by bin/.
  for (ShellExample& example : examples) {
    for (const std::string& path : c.paths) {
      std::string& command = example.command;
      for (size_t at = command.find(path); at != std::string::npos;
           at = command.find(path, at)) {
        command.replace(at, path.size(), bin + "/");
        at += bin.size() + 1;
      }
    }
  }
  const ExampleSession ran = RunExampleSession(
      examples, work.path(),
      "TMPDIR=" + Quoted(work.path()) + "; export TMPDIR\n", store.path());
  EXPECT_EQ(ran.result.out, ran.want);
  EXPECT_EQ(ran.result.err, "");
  EXPECT_EQ(ran.result.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentExamplesTest,
    ::testing::Values(DocumentCase{"readme", "README.md", {"./build/tool/"}},
                      DocumentCase{"library",
                                   "docs/library.md",
                                   {"/tmp/nvram/bin/", "build-consumer/"}}),
    [](const ::testing::TestParamInfo<DocumentCase>& info) {
      return std::string(info.param.name);
    });

// The C++ example of docs/library.md, as the build copied it, in a
// function of its own; `fn` and `context` are the names it uses.
void LibraryOutputExample(kelo_middleware::NVRamHelper::OutputFunction fn,
                          void* context) {
  using kelo_middleware::NVRamHelper;
#include "library_output_example.inc"
}

void Collect(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

// The example's calls, run in order: the last one chosen is in force, and
// an operation's lines reach the function and not standard output.
TEST(DocumentExamples, LibraryOutputExampleRuns) {
  TempDir store;
  ASSERT_EQ(setenv("NVRAM_STORE_DIR", store.path().c_str(), 1), 0);
  std::string collected;
  CaptureStdout capture;
  LibraryOutputExample(Collect, &collected);
  const unsigned int version = kelo_middleware::NVRamHelper::ReadInfover();
  const std::string out = capture.Finish();
  kelo_middleware::NVRamHelper::SetOutputStream(stdout);
  unsetenv("NVRAM_STORE_DIR");
  EXPECT_EQ(out, "");
  EXPECT_EQ(collected, "info ver:" + std::to_string(version) + "\n");
}

}  // namespace
