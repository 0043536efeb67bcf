// The one reader of a configuration line from a descriptor ("-" for CONFIG),
// shared by "-w", "-c" and nvram_provision: one line, up to its first LF
// and never further, read one byte at a time so that nothing after the LF
// is taken from a pipe or a terminal, and never more than a line can hold.
#ifndef NVRAM_HELPER_CONFIG_LINE_READER_H_
#define NVRAM_HELPER_CONFIG_LINE_READER_H_

#include <poll.h>
#include <stddef.h>
#include <sys/types.h>

#include <string>

enum class LineRead {
  kLine,            // a line: ended by LF (not kept) or by end of file
  kNothing,         // end of file before any byte
  kTooLong,         // the bound was passed before a line end
  kFailed,          // the descriptor could not be read
  kInterrupted,     // `give_up` said to stop
  kNotOwnTerminal,  // a terminal whose foreground is another process group
};

// The calls the reader makes on its descriptor: the system's, or a test's.
struct LineSource {
  ssize_t (*read)(int fd, void* buffer, size_t size);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeout_ms);
};

// ::read and ::poll.
extern const LineSource kSystemLineSource;

// Reads from `fd` into `*text`: the bytes before the first LF (a CR just
// before it is kept, for the caller's line rules), or what came before end
// of file. At most `bound` bytes of text are taken, and one more when the
// last one is a CR (it may be the CR of a CR LF): past that, kTooLong at
// once, with `*text` holding the bytes read. `*text` is wiped first, and
// holds its room from the start, so that no copy of a part of the line is
// left behind in memory it gave back.
//
// A descriptor that is not ready (EAGAIN: a non-blocking pipe) is waited
// on with poll, as a blocking one is. Any other error but EINTR is
// kFailed, also after part of a line: what was read is no line. On EINTR
// and at end of file, `give_up` (when given) is asked whether to stop:
// kInterrupted if so (a signal that came with the end of the input decides
// it), else the read goes on or ends.
//
// A terminal that the process does not own (it is in a background process
// group: a read would stop it with SIGTTIN, a change of its modes with
// SIGTTOU) is not read and its modes are not touched: kNotOwnTerminal at
// once. On its own terminal, echo is turned off while the line is read and
// set back on every way out (passwd does so), INT, QUIT, TERM and HUP
// included: one of them whose action is the default sets the terminal back
// and then ends the process as by default. No prompt is printed.
LineRead ReadBoundedLine(int fd, size_t bound, std::string* text,
                         bool (*give_up)() = nullptr,
                         const LineSource& source = kSystemLineSource);

// The line on standard error that says why a terminal was not read, after
// "PROGRAM: ".
extern const char kNotOwnTerminalText[];

#endif  // NVRAM_HELPER_CONFIG_LINE_READER_H_
