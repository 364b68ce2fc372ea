#pragma once
// Bytes typed as hexadecimal digits ("48 65 6c 6c 6f" or "48656c6c6f"), and bytes shown
// as text for a log line. Stateless; safe on any thread.

#include <cstddef>
#include <string>
#include <string_view>

struct HexTextResult {
    std::string Bytes;
    // 0 when the text was good; else the column (1 for the first character) of the first
    // bad digit: a character that is no hex digit or blank, or the digit of a group that
    // has no partner (groups are the runs between blanks, two digits per byte).
    size_t BadColumn = 0;
    bool Good() const { return BadColumn == 0; }
};

// The value of one hex digit, either case; -1 for any other character.
int HexDigitValue(char c);

// Blanks (space, tab) separate groups; each group holds whole bytes.
HexTextResult ParseHexText(std::string_view text);

// The one log line of a text that ParseHexText refused.
std::string HexTextErrorLine(std::string_view text, size_t badColumn);

// Bytes as printable text for a log line: printable ASCII as it is, a backslash as "\\",
// LF and CR as "\n" and "\r", every other byte as "\xHH"; at most maxBytes of them, then
// "...<cut>".
std::string ShownBytes(std::string_view bytes, size_t maxBytes);
