// Where the front end's own lines go: standard output, as "-r", "-w" and
// "-c" print them, or, while an OutputCapture lives, one text in memory
// that also takes the helper library's lines in the order they are
// printed. The station command takes each step's whole output so, for its
// log, without a second process.
#ifndef NVRAM_HELPER_TOOL_OUTPUT_H_
#define NVRAM_HELPER_TOOL_OUTPUT_H_

#include <string>

// printf to the front end's output.
void ToolPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Makes `value` what a capture shows of it inside a piece printed, in
// place: every byte that is not printable ASCII (a line end too) as "?".
void ShowAsCaptured(std::string* value);

// Collects the front end's and the library's output for its lifetime; both
// go back to standard output when it ends. Captures do not nest. Each piece
// printed is kept as ShowAsCaptured shows it, but for a line end that ends
// it: the pieces' own texts hold
// printable ASCII and end with a line end at most, so a value from the
// store in one of them (a record's text holding line ends) never makes a
// line of its own.
class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Everything printed since it began, or since the last Take.
  std::string Take();

 private:
  std::string text_;
};

#endif  // NVRAM_HELPER_TOOL_OUTPUT_H_
