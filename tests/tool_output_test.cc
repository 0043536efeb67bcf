// The front end's output while an OutputCapture lives: every text whole,
// whatever its length, and in the order printed with the library's lines.
#include "tool_output.h"

#include <gtest/gtest.h>

#include <string>

namespace nvram_test {
namespace {

// Texts around the capture's own buffer of 256 bytes: one short of it, its
// size, one over, and far over; printed by one call each, as a single
// argument and as a format with several, and one after another.
TEST(ToolOutputTest, CaptureTakesEveryLengthWhole) {
  for (const size_t length : {0u, 1u, 254u, 255u, 256u, 257u, 511u, 4200u}) {
    SCOPED_TRACE("length " + std::to_string(length));
    std::string text;
    for (size_t i = 0; i < length; ++i) {
      text.push_back(static_cast<char>('a' + i % 26));
    }
    OutputCapture capture;
    ToolPrintf("%s", text.c_str());
    EXPECT_EQ(capture.Take(), text);
    // The same length made of a number, a text and a character.
    if (length >= 11) {
      const std::string middle = text.substr(0, length - 11);
      ToolPrintf("[%08d%s%c]", 1234, middle.c_str(), '!');
      EXPECT_EQ(capture.Take(), "[00001234" + middle + "!]");
    }
    // Texts after one another, each whole and in order.
    ToolPrintf("%s", text.c_str());
    ToolPrintf("%s|", text.c_str());
    EXPECT_EQ(capture.Take(), text + text + "|");
  }
}

// A capture keeps every byte but printable ASCII as "?", save the line end
// that closes a piece printed; ShowAsCaptured shows a value the same way,
// its line ends too. Each of the 256 byte values at each place of a text
// long enough to be taken a word at a time, with a printable one on either
// side (a byte that borrows from or carries into its neighbour's test).
TEST(ToolOutputTest, CaptureShowsOnlyPrintableBytes) {
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    const char shown = value >= ' ' && value <= '~' ? byte : '?';
    for (size_t at = 0; at < 19; ++at) {
      SCOPED_TRACE("byte " + std::to_string(value) + " at " +
                   std::to_string(at));
      std::string text(19, value == ' ' ? '~' : ' ');
      text[at] = byte;
      std::string want = text;
      want[at] = shown;
      std::string value_shown = text;
      ShowAsCaptured(&value_shown);
      EXPECT_EQ(value_shown, want);
      if (value == 0) continue;  // a C string ends there
      OutputCapture capture;
      ToolPrintf("%s", (text + "\n").c_str());
      ToolPrintf("%s|", text.c_str());
      ToolPrintf("%s\n", text.c_str());
      EXPECT_EQ(capture.Take(), want + "\n" + want + "|" + want + "\n");
    }
  }
  std::string lines = "one\ntwo\n";
  ShowAsCaptured(&lines);
  EXPECT_EQ(lines, "one?two?");
}

}  // namespace
}  // namespace nvram_test
