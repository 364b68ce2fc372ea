#pragma once
// Standard input as lines, and what a line asks for. A line is a text to send, as typed
// into "Text"; a line that begins with "/" is a command, and "//" sends a text that begins
// with "/". ParseConsoleLine is stateless; a ConsoleLineSplitter belongs to one reader.

#include "core/SendRepeat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct ConsoleLine {
    enum class Kind {
        Send,      // Text
        SendHex,   // "/hex HEXTEXT": Text is hex digits, the bytes to send
        Repeat,    // "/repeat N T" or "/repeat every T": the last text sent, again (Again)
        RepeatStop,  // "/repeat stop"
        ToAll,     // "/to all": later texts go to every client
        ToClient,  // "/to ID": later texts go to the client with handle Client (hexadecimal)
        Close,     // "/close": Close Socket
        CloseClient,  // "/close ID": closes the client with handle Client (hexadecimal) alone
        Stats,     // "/stats": one log line per connection with its counts
        Quit,      // "/quit"
        Unknown,   // any other "/" line; nothing is sent
    };
    Kind What = Kind::Send;
    std::string Text;
    uint32_t Client = 0;
    // A count or period that is no number is the largest value, which Repeat refuses.
    RepeatRequest Again;
};

// line: without its line end. Blanks after a command's words are allowed.
ConsoleLine ParseConsoleLine(std::string_view line);

// Cuts the bytes read from standard input into lines. LF ends a line, and so does CR LF
// (its CR is no part of the line); a CR anywhere else is the line's. A line of more than
// maxLine bytes is refused once and dropped as it comes, up to its line feed, so that the
// memory held stays near maxLine whatever arrives. Each byte is looked at once.
class ConsoleLineSplitter {
public:
    struct Piece {
        enum class Kind {
            None,      // no whole line in what was taken
            Line,      // Line, valid until the next Append
            Overlong,  // a line of more than maxLine bytes, not kept
        };
        Kind What = Kind::None;
        std::string_view Line;
    };

    explicit ConsoleLineSplitter(size_t maxLine) : MaxLine(maxLine) {}

    void Append(std::string_view bytes);
    Piece Next();
    // At the end of input, once Next has given None: the last line, which had no line feed.
    Piece Finish();

private:
    // Gives the taken lines' room back before more is appended.
    void Compact();
    void Drop();

    const size_t MaxLine;
    std::string Buffer;
    size_t Start = 0;       // where the next line begins
    size_t Scanned = 0;     // no line feed before this, from Start on
    bool Skipping = false;  // inside a refused line, until its line feed
};
