#include "example_session.h"

#include "temp_dir.h"

namespace nvram_test {

std::ostream& operator<<(std::ostream& out, const ShellExample& example) {
  return out << "{command: \"" << example.command << "\", output: \""
             << example.output << "\"}";
}

ExampleSession RunExampleSession(const std::vector<ShellExample>& examples,
                                 const std::string& dir,
                                 const std::string& prologue,
                                 const std::string& store_dir) {
  // What the examples make in TMPDIR (a store from "mktemp -d") stays in
  // `dir`, and goes with it.
  std::string script = "cd '" + dir + "' || exit 99\nTMPDIR='" + dir +
                       "'; export TMPDIR\n" + prologue;
  script += "example_mark() { s=$?; echo \"$1\"; return $s; }\n";
  ExampleSession session;
  for (size_t i = 0; i < examples.size(); ++i) {
    const std::string mark = "@@ command " + std::to_string(i) + " @@";
    script += examples[i].command + "\nexample_mark '" + mark + "'\n";
    session.want += examples[i].output + mark + "\n";
  }
  const std::string file = dir + "/examples.sh";
  WriteFileOrDie(file, script);
  session.result = RunCommand({"/bin/sh", file}, store_dir);
  return session;
}

}  // namespace nvram_test
