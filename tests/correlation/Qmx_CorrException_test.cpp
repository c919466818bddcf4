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

// Every class in its short and detail forms, with the whole expected text. Mind the texts
// that end without a line break and the two blanks after "BadExpression." and
// "InvalidRequest.".
std::vector<Case> AllCases() {
    return {
        BARE(DuplicateObjectFound),
        {"DuplicateObjectFound detail", [] { QMX_CORR_THROW(DuplicateObjectFound, "/rtl", "u1"); },
         "Qmx_CorrException::DuplicateObjectFound. Container '/rtl' already contains an item or "
         "container named 'u1'.\n"},
        {"SrcAndDstIdentical", [] { QMX_CORR_THROW(SrcAndDstIdentical); },
         "Qmx_CorrException::SrcAndDstIdentical. Both the source and correlation items provided "
         "are the same item.\n"},
        {"InvalidSrcItem", [] { QMX_CORR_THROW(InvalidSrcItem); },
         "Qmx_CorrException::InvalidSrcItem."},
        {"InvalidSrcItem detail", [] { QMX_CORR_THROW(InvalidSrcItem, "/a/x"); },
         "Qmx_CorrException::InvalidSrcItem. The correlation item '/a/x' is not a valid "
         "relationship source for the attempted operation."},
        {"InvalidDstItem", [] { QMX_CORR_THROW(InvalidDstItem); },
         "Qmx_CorrException::InvalidDstItem."},
        {"InvalidDstItem detail", [] { QMX_CORR_THROW(InvalidDstItem, "/b/y"); },
         "Qmx_CorrException::InvalidDstItem. The correlation item '/b/y' is not a valid "
         "relationship destination for the attempted operation."},
        BARE(IncorrectPropertyAccessor),
        {"IncorrectPropertyAccessor detail", [] { QMX_CORR_THROW(IncorrectPropertyAccessor, "p"); },
         "Qmx_CorrException::IncorrectPropertyAccessor. Accessing property 'p'.\n"},
        BARE(IncorrectPropertyType),
        {"IncorrectPropertyType detail", [] { QMX_CORR_THROW(IncorrectPropertyType, "p"); },
         "Qmx_CorrException::IncorrectPropertyType. Accessing property 'p'.\n"},
        BARE(PropertyDoesNotExist),
        {"PropertyDoesNotExist detail", [] { QMX_CORR_THROW(PropertyDoesNotExist, "p"); },
         "Qmx_CorrException::PropertyDoesNotExist. Accessing property 'p'.\n"},
        {"CannotDeleteTopContainer", [] { QMX_CORR_THROW(CannotDeleteTopContainer); },
         "Qmx_CorrException::CannotDeleteTopContainer. The top level container may not be "
         "deleted.\n"},
        BARE(CannotReadDatabase),
        {"CannotReadDatabase detail", [] { QMX_CORR_THROW(CannotReadDatabase, "d.cpd"); },
         "Qmx_CorrException::CannotReadDatabase. Unable to read 'd.cpd'.\n"},
        {"CannotReadDatabase reason",
         [] { QMX_CORR_THROW(CannotReadDatabase, "d.cpd", "stream 'info' is missing"); },
         "Qmx_CorrException::CannotReadDatabase. Unable to read 'd.cpd': stream 'info' is "
         "missing.\n"},
        BARE(CannotWriteDatabase),
        {"CannotWriteDatabase detail", [] { QMX_CORR_THROW(CannotWriteDatabase, "d.cpd"); },
         "Qmx_CorrException::CannotWriteDatabase. Unable to write 'd.cpd'.\n"},
        BARE(InvalidDatabaseFormat),
        {"InvalidDatabaseFormat detail", [] { QMX_CORR_THROW(InvalidDatabaseFormat, "d.cpd"); },
         "Qmx_CorrException::InvalidDatabaseFormat. Unable to read 'd.cpd'.\n"},
        BARE(DatabaseIsReadonly),
        {"DatabaseIsReadonly detail", [] { QMX_CORR_THROW(DatabaseIsReadonly, "d.cpd"); },
         "Qmx_CorrException::DatabaseIsReadonly. Unable to commit to 'd.cpd'. Database is read "
         "only.\n"},
        BARE(InvalidDirection),
        BARE(BadExpression),
        {"BadExpression detail", [] { QMX_CORR_THROW(BadExpression, "(a"); },
         "Qmx_CorrException::BadExpression.  '(a' is not a valid regular expresssion.\n"},
        BARE(InvalidRequest),
        {"InvalidRequest detail", [] { QMX_CORR_THROW(InvalidRequest, "SeekPos"); },
         "Qmx_CorrException::InvalidRequest.  'SeekPos'\n"},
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
            EXPECT_EQ(e->getComponent(), "Quillmark");
            EXPECT_EQ(e->getSourceFile(), kSourceFile);
            EXPECT_EQ(e->getRevision(), kRevision);
            EXPECT_GT(e->getLine(), 0);
            EXPECT_EQ(std::wstring(e->getLocalized()), std::wstring(c.text.begin(), c.text.end()));
        }
    }
}

TEST(CorrException, ReasonsShowFileBytesEscaped) {
    EXPECT_EQ(Qmx_CorrException::Printable(std::string("ok_1.x", 6)), "ok_1.x");
    EXPECT_EQ(Qmx_CorrException::Printable(std::string("a'b\\c\n\0\xe9", 8)),
              "a\\x27b\\x5cc\\x0a\\x00\\xe9");
    EXPECT_EQ(Qmx_CorrException::Reason("pool %u of '%s'", 17u, "items"), "pool 17 of 'items'");
}

}  // namespace
