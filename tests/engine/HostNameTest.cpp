// ParseHostText: what a server's text names, or why it names nothing.
#include "engine/HostName.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <string>
#include <vector>

namespace {

// Runs ParseHostText over a table of texts and compares the problem, address and name it gives for
// each. The two helpers build texts right at the length limits, 63 characters for a label and 253
// for a name. Scopes are compared separately at the end, because an interface's index differs
// between machines.
std::string Label(size_t length)
{
    return std::string(length, 'a');
}

// Labels of 63 with dots between them, then one of the rest: `length` characters in all.
std::string NameOfLength(size_t length)
{
    std::string name;
    // For 254 the loop adds three labels with their dots, 192 characters, and the last label takes
    // the other 62. No label exceeds 63 there, so only the total length can be the problem. The
    // strict comparison leaves at least one character for the last label.
    while (name.size() + 64 < length)
        name += Label(63) + ".";
    return name + Label(length - name.size());
}

}  // namespace

TEST(HostName, EachTextIsAnAddressANameOrItsProblem)
{
    using P = HostTextProblem;
    struct Case {
        // A std::string rather than a C string, so that the row with a zero byte inside keeps all
        // three characters.
        std::string Text;
        P Problem;
        std::string Address;  // FormatAddress of an address; empty for a name or a problem
    } const cases[] = {
        {"127.0.0.1", P::None, "127.0.0.1"},
        {"::1", P::None, "::1"},
        {"[::1]", P::None, "::1"},
        {"fe80::1%lo", P::None, "fe80::1%lo"},
        {"::ffff:127.0.0.1", P::None, "127.0.0.1"},
        {"localhost", P::None, ""},
        {"db.internal", P::None, ""},
        {"a_b-c.", P::None, ""},
        {"3com.example", P::None, ""},
        {"", P::Empty, ""},
        {NameOfLength(254), P::TooLong, ""},
        {NameOfLength(253), P::None, ""},
        {NameOfLength(253) + ".", P::None, ""},
        {NameOfLength(254) + ".", P::TooLong, ""},
        {Label(63), P::None, ""},
        {Label(64), P::LabelTooLong, ""},
        {"x." + Label(64) + ".example", P::LabelTooLong, ""},
        {"a..b", P::EmptyLabel, ""},
        {".a", P::EmptyLabel, ""},
        {".", P::EmptyLabel, ""},
        {"a..", P::EmptyLabel, ""},
        {"db.internal..", P::EmptyLabel, ""},
        {"256.1.1.1", P::BadIPv4, ""},
        {"1.2.3", P::BadIPv4, ""},
        {"0x7f.1", P::BadIPv4, ""},
        {"1.2.3.4.5", P::BadIPv4, ""},
        {"127.1", P::BadIPv4, ""},
        {"db.123", P::BadIPv4, ""},
        {"[::1]:80", P::PortInside, ""},
        {"localhost:80", P::PortInside, ""},
        {"127.0.0.1:80", P::PortInside, ""},
        {"fe80::1%nosuch0", P::BadScope, ""},
        {"::g", P::BadIPv6, ""},
        {"[::1", P::BadIPv6, ""},
        {"[::1]x", P::BadIPv6, ""},
        {"[]", P::BadIPv6, ""},
        {"[localhost]", P::BadIPv6, ""},
        {"[127.0.0.1]", P::BadIPv6, ""},
        {"fe80::g%lo", P::BadIPv6, ""},
        {"caf\xc3\xa9", P::BadCharacter, ""},
        {"a b", P::BadCharacter, ""},
        {std::string("a\0b", 3), P::BadCharacter, ""},
        {"a\x1b[31m", P::BadCharacter, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Text));
        const HostText host = ParseHostText(c.Text);
        EXPECT_EQ(int(host.Problem), int(c.Problem));
        // For names and problems this also checks that no address is left in the result, as theirs
        // must format to an empty text.
        EXPECT_EQ(FormatAddress(host.Address), c.Address);
        // "localhost" has neither problem nor address and so counts as a name; "::1" has an
        // address and "a..b" a problem, so for both the Name must stay empty.
        const bool name = c.Problem == P::None && c.Address.empty();
        EXPECT_EQ(host.IsName(), name);
        EXPECT_EQ(host.Name, name ? c.Text : "") << "a name is kept as given";
        EXPECT_EQ(host.Address.Port, 0);
    }
    // The index is asked of the system, and the brackets must make no difference to it.
    EXPECT_EQ(ParseHostText("fe80::1%lo").Address.Scope, if_nametoindex("lo"));
    EXPECT_EQ(ParseHostText("[fe80::1%lo]").Address.Scope, if_nametoindex("lo"));
}
