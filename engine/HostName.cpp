/*
 * Sorts the text that names a server into an address, a host name or the reason it is neither.
 * ParseHostText hands bracketed text and text with two or more colons to IPv6Text, checks the rest
 * for length and characters, and lets the last label choose between an IPv4 address and a name,
 * whose labels are then measured in turn. The order of the tests decides which problem is reported
 * when several apply. The functions share no state.
 */
#include "engine/HostName.h"

#include <algorithm>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsNameCharacter(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

HostText Problem(HostTextProblem problem)
{
    HostText host;
    host.Problem = problem;
    return host;
}

HostText Address(std::string_view text, HostTextProblem otherwise)
{
    const std::optional<NetAddress> address = ParseAddress(text);
    if (!address)
        return Problem(otherwise);
    HostText host;
    host.Address = *address;
    return host;
}

// The text must not be empty, as front() is read at once.
HostText IPv6Text(std::string_view text)
{
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return Problem(HostTextProblem::BadIPv6);
        if (close + 1 != text.size())
            return Problem(text[close + 1] == ':' ? HostTextProblem::PortInside : HostTextProblem::BadIPv6);
        text = text.substr(1, close - 1);
        // Brackets hold an IPv6 address; a mapped one still has its colons.
        if (text.find(':') == std::string_view::npos)
            return Problem(HostTextProblem::BadIPv6);
    }
    // The part before '%' is parsed alone first, so that a failure of the whole text can only lie
    // in the scope: "zz::1%1" gives BadIPv6, while "fe80::1%nosuch" gives BadScope.
    const size_t percent = text.find('%');
    if (percent != std::string_view::npos && !ParseAddress(text.substr(0, percent)))
        return Problem(HostTextProblem::BadIPv6);
    return Address(text, percent != std::string_view::npos ? HostTextProblem::BadScope : HostTextProblem::BadIPv6);
}

}  // namespace

HostText ParseHostText(std::string_view text)
{
    if (text.empty())
        return Problem(HostTextProblem::Empty);
    // One colon is a name or an IPv4 address with a port; IPv6 has two at least.
    if (text.front() != '[' && std::count(text.begin(), text.end(), ':') == 1)
        return Problem(HostTextProblem::PortInside);
    if (text.front() == '[' || text.find(':') != std::string_view::npos)
        return IPv6Text(text);
    // A final dot is not counted, so 254 characters pass when the last one is a dot.
    if (text.size() > MaxHostNameLength + (text.back() == '.' ? 1 : 0))
        return Problem(HostTextProblem::TooLong);
    std::string_view labels = text.back() == '.' ? text.substr(0, text.size() - 1) : text;
    if (labels.empty())
        return Problem(HostTextProblem::EmptyLabel);
    if (!std::all_of(labels.begin(), labels.end(), [](char c) { return IsNameCharacter(c) || c == '.'; }))
        return Problem(HostTextProblem::BadCharacter);
    // A top-level label is never all digits, so such a text can only mean an address.
    const std::string_view last = labels.substr(labels.rfind('.') + 1);
    if (last.empty())
        return Problem(HostTextProblem::EmptyLabel);  // "a..": no address either
    // Without a dot, rfind gives npos and npos + 1 is 0, so "123" is its own last label and is
    // tried as an address.
    if (std::all_of(last.begin(), last.end(), IsDigit))
        return Address(text, HostTextProblem::BadIPv4);
    // Measures each label from start to the next dot. For "a..b" the first length is 1, then start
    // is 2, the next dot is at 2 as well, and the length 0 gives EmptyLabel.
    size_t start = 0;
    for (;;) {
        const size_t dot = labels.find('.', start);
        const size_t length = (dot == std::string_view::npos ? labels.size() : dot) - start;
        if (length == 0)
            return Problem(HostTextProblem::EmptyLabel);
        if (length > MaxHostLabelLength)
            return Problem(HostTextProblem::LabelTooLong);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    HostText host;
    // The final dot stays in the name, though the checks ran without it.
    host.Name = std::string(text);
    return host;
}
