#include "Qmx_CorrException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrTestSource";
constexpr const char* kRevision = "7.3";

struct Case {
    std::string name;
    std::function<void()> raise;
    std::string text;
};

// The short form: the class name alone, on a line of its own.
// clang-format off
#define BARE(K) Case{#K, [] { QMX_CORR_THROW(K); }, "Qmx_CorrException::" #K "\n"}
// clang-format on

// The forms whose whole text no scenario of the suite checks (the relationship ends, the
// property refusals, the read-only commit, the expressions, the refused writes and seeks, the
// duplicate name, the top container, the direction and the move are checked where they are
// thrown). Mind the two blanks after "InvalidRequest.".
std::vector<Case> AllCases() {
    return {
        BARE(DuplicateObjectFound),
        BARE(IncorrectPropertyAccessor),
        BARE(IncorrectPropertyType),
        BARE(PropertyDoesNotExist),
        BARE(CannotReadDatabase),
        {"CannotReadDatabase detail", [] { QMX_CORR_THROW(CannotReadDatabase, "d.cpd"); },
         "Qmx_CorrException::CannotReadDatabase. Unable to read 'd.cpd'.\n"},
        BARE(CannotWriteDatabase),
        BARE(InvalidDatabaseFormat),
        {"InvalidDatabaseFormat detail", [] { QMX_CORR_THROW(InvalidDatabaseFormat, "d.cpd"); },
         "Qmx_CorrException::InvalidDatabaseFormat. Unable to read 'd.cpd'.\n"},
        // A detail with conversion characters is data, never a format.
        {"InvalidRequest format", [] { QMX_CORR_THROW(InvalidRequest, "%s%n%d"); },
         "Qmx_CorrException::InvalidRequest.  '%s%n%d'\n"},
        {"InvalidRequest null", [] { QMX_CORR_THROW(InvalidRequest, nullptr); },
         "Qmx_CorrException::InvalidRequest.  ''\n"},
    };
}

// Each is caught as std::exception and must be a Vesk::Exception and a Base underneath. (That
// Base is no catch-all for platform errors: Qmx_CorrDb_Internal_test, StreamOverFourGigabytes.)
TEST(CorrException, EveryClassCarriesItsFixedTextAndOrigin) {
    for (const Case& c : AllCases()) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            ADD_FAILURE() << "did not throw";
        } catch (const std::exception& thrown) {
            EXPECT_NE(dynamic_cast<const Vesk::Exception*>(&thrown), nullptr);
            const auto* e = dynamic_cast<const Qmx_CorrException::Base*>(&thrown);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(std::string(e->what()), c.text);
            EXPECT_EQ(e->getSourceFile(), kSourceFile);
            EXPECT_EQ(std::wstring(e->getLocalized()), std::wstring(c.text.begin(), c.text.end()));
        }
    }
}

}  // namespace
