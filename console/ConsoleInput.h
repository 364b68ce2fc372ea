#pragma once
// What a line of standard input asks for. A line is a text to send, as typed into "Text";
// a line that begins with "/" is a command, and "//" sends a text that begins with "/".
// Stateless.

#include <cstdint>
#include <string>
#include <string_view>

struct ConsoleLine {
    enum class Kind {
        Send,      // Text
        ToAll,     // "/to all": later texts go to every client
        ToClient,  // "/to ID": later texts go to the client with handle Client (hexadecimal)
        Close,     // "/close": Close Socket
        Quit,      // "/quit"
        Unknown,   // any other "/" line; nothing is sent
    };
    Kind What = Kind::Send;
    std::string Text;
    uint32_t Client = 0;
};

// line: without its line feed. Blanks after a command's words are allowed.
ConsoleLine ParseConsoleLine(std::string_view line);
