// The error table: one row a code, every constant in it, and the errno and resolver
// mappings read back from it.
#include "engine/ErrorTable.h"
#include "engine/platform/ErrorCodes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <set>
#include <string>

namespace {

// Checks the error table from both sides: row by row through ErrorRows, and constant by constant
// through the ENGINE_ERROR_TABLE macro. Lookup, explanation and the platform's errno and resolver
// mappings must all lead back to the same row. The last tests cover codes outside the table and
// buffers too small for the text. The tests share no state, so their order does not matter.
TEST(ErrorTable, EveryRowHasItsOwnCodeNameAndExplanation)
{
    std::set<std::string> names;
    size_t named = 0;
    for (const ErrorRow& row : ErrorRows()) {
        SCOPED_TRACE(row.Code);
        EXPECT_NE(row.Code, 0u);
        // Compares addresses, not contents: of two rows with the same code the lookup can return
        // only one, so the other fails here.
        EXPECT_EQ(FindErrorRow(row.Code), &row);
        if (row.Name != nullptr) {
            ++named;
            EXPECT_GT(std::strlen(row.Name), 0u);
            EXPECT_TRUE(names.insert(row.Name).second) << row.Name;
        }
        char text[1000];
        EXPECT_TRUE(ExplainError(row.Code, text, sizeof text));
    }
    // Rows without a name are not counted; adding or removing a named row means changing this
    // number.
    EXPECT_EQ(named, 76u);  // the Winsock and system codes' 68 and the TLS layer's 8
}

// Being a function of its own, it lets the ASSERT leave only this check when a row is missing, and
// the remaining constants are still tested.
void ExpectRowOf(const char* constant, uint32_t code, const char* shownName)
{
    SCOPED_TRACE(constant);
    const ErrorRow* row = FindErrorRow(code);
    ASSERT_NE(row, nullptr);
    if (shownName == nullptr)
        EXPECT_EQ(row->Name, nullptr);
    else
        EXPECT_STREQ(row->Name, shownName);
}

TEST(ErrorTable, EveryConstantIsTheRowOfItsName)
{
// #Constant gives the spelling and plain Constant the value; the dots take the row's other
// columns, which are not needed here.
#define EXPECT_NAMED_ROW(Constant, ...) ExpectRowOf(#Constant, Constant, #Constant);
#define EXPECT_UNNAMED_ROW(Constant, ...) ExpectRowOf(#Constant, Constant, nullptr);
    ENGINE_ERROR_TABLE(EXPECT_NAMED_ROW, EXPECT_UNNAMED_ROW)
#undef EXPECT_UNNAMED_ROW
#undef EXPECT_NAMED_ROW
}

TEST(ErrorTable, EachErrnoAndResolverErrorMapsToTheOneRowListingIt)
{
    // Both sets outlive the loop over the rows, so an error listed by two different rows fails at
    // its second insert.
    std::set<int> errnos;
    std::set<int> resolverErrors;
    for (const ErrorRow& row : ErrorRows()) {
        SCOPED_TRACE(row.Code);
        for (const int error : row.Errnos)
            if (error != 0) {
                EXPECT_TRUE(errnos.insert(error).second) << error;
                EXPECT_EQ(Platform::WinsockCodeFromErrno(error), row.Code) << error;
            }
        for (const int error : row.ResolverErrors)
            if (error != 0) {
                EXPECT_TRUE(resolverErrors.insert(error).second) << error;
                EXPECT_EQ(Platform::WinsockCodeFromResolverError(error, 0), row.Code) << error;
            }
    }
}

TEST(ErrorTable, UnlistedErrorsTakeTheFallbackCodes)
{
    EXPECT_EQ(Platform::WinsockCodeFromErrno(0), WSASYSCALLFAILURE);
    EXPECT_EQ(Platform::WinsockCodeFromErrno(ENOENT), WSASYSCALLFAILURE);
    EXPECT_EQ(Platform::WinsockCodeFromResolverError(0, 0), WSANO_RECOVERY);
    EXPECT_EQ(Platform::WinsockCodeFromResolverError(EAI_SERVICE, 0), WSANO_RECOVERY);
    // EAI_SYSTEM defers to the errno in the second argument, so the result is that errno's code
    // and not the resolver fallback.
    EXPECT_EQ(Platform::WinsockCodeFromResolverError(EAI_SYSTEM, ECONNREFUSED), WSAECONNREFUSED);
    EXPECT_EQ(FindErrorRow(0), nullptr);
    EXPECT_EQ(FindErrorRow(10000), nullptr);
    EXPECT_EQ(FindErrorRow(0xFFFFFFFF), nullptr);
}

TEST(ErrorTable, AnExplanationIsGivenOnlyWhenItFitsWithItsTerminator)
{
    // The text has 22 characters: a buffer of 22 lacks room for the terminator and is refused, one
    // of 23 is just enough.
    const size_t length = std::strlen("The query was refused.");
    char text[64];
    EXPECT_FALSE(ExplainError(WSAEREFUSED, text, length));
    ASSERT_TRUE(ExplainError(WSAEREFUSED, text, length + 1));
    EXPECT_STREQ(text, "The query was refused.");
    EXPECT_FALSE(ExplainError(WSAEREFUSED, text, 0));
    EXPECT_FALSE(ExplainError(10000, text, sizeof text));
}

}  // namespace
