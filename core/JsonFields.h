#pragma once
// What the JSON log (one object per entry) and a recording share: the format's version,
// the names of their fields, the time text and the base64 form of bytes. Writers and
// readers of either take these from here, so the two stay one format.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace JsonFields {

// The version every object carries as "v"; a reader refuses a higher one.
inline constexpr int FormatVersion = 1;

inline constexpr const char* Version = "v";
inline constexpr const char* Time = "time";             // RFC 3339, UTC, microseconds
inline constexpr const char* Text = "text";             // the entry as the text log shows it
inline constexpr const char* Connection = "connection"; // {socket, address, port}
inline constexpr const char* Socket = "socket";
inline constexpr const char* Address = "address";
inline constexpr const char* Port = "port";
inline constexpr const char* Event = "event";           // the event names, as an array
inline constexpr const char* Error = "error";           // the code, 0 for none
inline constexpr const char* ErrorName = "error_name";  // its name, absent for 0
inline constexpr const char* Bytes = "bytes";
inline constexpr const char* Data = "data";             // the bytes as text (invalid UTF-8 replaced)
inline constexpr const char* DataBase64 = "data_base64";  // the same bytes, exactly
inline constexpr const char* Cut = "cut";               // true: the entry's text and data were cut

// A recording's own (Recording.h): its first line names what it is and how it was made,
// each line after it says when it happened since the recording began.
inline constexpr const char* Kind = "kind";             // "recording", first line only
inline constexpr const char* RecordingKind = "recording";
inline constexpr const char* Role = "role";             // "client" or "server"
inline constexpr const char* Frame = "frame";           // the framing as --frame writes it
inline constexpr const char* Elapsed = "elapsed_us";    // microseconds since the first line
inline constexpr const char* Direction = "direction";   // "in" (a read) or "out" (a block sent)

// "2027-01-04T20:15:03.123456Z".
std::string TimeText(std::chrono::system_clock::time_point time);

// Appends the standard base64 form of the bytes (RFC 4648, with padding).
void AppendBase64(std::string& out, const void* data, size_t length);
// The same written at out, which has room for (length + 2) / 3 * 4 characters; their count.
size_t WriteBase64(char* out, const void* data, size_t length);
// The bytes of a base64 text; false for anything that is not one (a bad character, a
// wrong length or padding).
bool DecodeBase64(std::string_view text, std::string& bytes);

}  // namespace JsonFields
