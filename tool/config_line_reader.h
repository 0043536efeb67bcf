// The one reader of a configuration line from a descriptor ("-" for CONFIG),
// shared by "-w", "-c" and nvram_provision: one line, up to its first LF
// and never further, read one byte at a time so that nothing after the LF
// is taken from a pipe or a terminal, and never more than a line can hold.
#ifndef NVRAM_HELPER_CONFIG_LINE_READER_H_
#define NVRAM_HELPER_CONFIG_LINE_READER_H_

#include <stddef.h>

#include <string>

enum class LineRead {
  kLine,         // a line: ended by LF (not kept) or by end of file
  kNothing,      // end of file before any byte
  kTooLong,      // the bound was passed before a line end
  kFailed,       // the descriptor could not be read
  kInterrupted,  // a read was interrupted and `give_up` said to stop
};

// Reads from `fd` into `*text`: the bytes before the first LF (a CR just
// before it is kept, for the caller's line rules), or what came before end
// of file. At most `bound` bytes of text are taken, and one more when the
// last one is a CR (it may be the CR of a CR LF): past that, kTooLong at
// once, with `*text` holding the bytes read. On EINTR, `give_up` (when
// given) is asked whether to stop: kInterrupted if so, else the read goes
// on. A terminal's echo is turned off while the line is read and set back
// on every way out (passwd does so); no prompt is printed.
LineRead ReadBoundedLine(int fd, size_t bound, std::string* text,
                         bool (*give_up)() = nullptr);

#endif  // NVRAM_HELPER_CONFIG_LINE_READER_H_
