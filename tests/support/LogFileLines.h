#pragma once
// A log file's lines taken apart: each must begin with "YYYY-MM-DDTHH:MM:SS.mmm ", the
// time it was written; what follows is the log's own line.
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

struct LogFileLines {
    std::vector<std::string> Stamps;  // without the space
    std::vector<std::string> Texts;
    std::vector<std::string> Unstamped;  // lines that do not begin with a stamp
    bool EndsWithLineFeed = true;
    // A byte a terminal would act on: a control other than tab and line feed, DEL, or the
    // start of a C1 control in UTF-8.
    size_t RawControls = 0;
    bool StampsInOrder = true;  // never going backwards
};

inline bool IsStamp(std::string_view text)
{
    static constexpr std::string_view Shape = "dddd-dd-ddTdd:dd:dd.ddd ";
    if (text.size() < Shape.size())
        return false;
    for (size_t i = 0; i < Shape.size(); ++i) {
        const char c = text[i];
        if (Shape[i] == 'd' ? (c < '0' || c > '9') : c != Shape[i])
            return false;
    }
    return true;
}

inline LogFileLines SplitLogFile(std::string_view text)
{
    LogFileLines lines;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = (unsigned char)text[i];
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F ||
            (c == 0xC2 && i + 1 < text.size() && (unsigned char)text[i + 1] >= 0x80 && (unsigned char)text[i + 1] <= 0x9F))
            ++lines.RawControls;
    }
    lines.EndsWithLineFeed = text.empty() || text.back() == '\n';
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (IsStamp(line)) {
            std::string stamp(line.substr(0, 23));
            if (!lines.Stamps.empty() && stamp < lines.Stamps.back())
                lines.StampsInOrder = false;
            lines.Stamps.push_back(std::move(stamp));
            lines.Texts.emplace_back(line.substr(24));
        } else {
            lines.Unstamped.emplace_back(line);
        }
        start = end + 1;
    }
    return lines;
}

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
