#pragma once
// Log text for a terminal or a file. Bytes from peers are data: a terminal must not take
// them for commands (colours, a moved cursor, a changed title, a bell). Stateless; any
// thread.

#include <string>
#include <string_view>

// text with every control character other than tab and line feed, DEL, the C1 controls
// and every byte that is not part of a UTF-8 character written as \xNN, byte by byte
// (so U+009B becomes \xc2\x9b). Everything else, other languages included, is unchanged.
std::string EscapeForTerminal(std::string_view text);

// Appends to out the log entries as the queue holds them (each line ending in CR LF, as
// the pane wants them) with LF line ends, as a terminal and a file want them.
void AppendWithLineFeeds(std::string& out, std::string_view entries);

// Appends to out the log entries as the queue holds them, as a log file holds them: each
// line with stamp in front, escaped as for a terminal, with LF.
void AppendStamped(std::string& out, std::string_view entries, std::string_view stamp);
