#include "Qmx_CorrMgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "Qmx_CorrException.h"
#include "Qmx_CorrNameRepo_Basic.h"

namespace {

using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

const auto kReadWrite = Qmx_CorrMgr::DB_READ_WRITE;
const auto kBoth = Qmx_CorrImplicitRelationship::DIR_BOTH;

std::unique_ptr<Qmx_CorrMgr> Open() {
    return std::make_unique<Qmx_CorrMgr>("", "", kReadWrite, nullptr);
}

TEST(CorrMgr, DatabaseWithoutFileCannotCommit) {
    auto writable = Open();
    EXPECT_FALSE(writable->CanCommit());
    EXPECT_THAT([&] { writable->Commit(); }, ThrowsMessage<Qmx_CorrException::DatabaseIsReadonly>(
                                                 "Qmx_CorrException::DatabaseIsReadonly\n"));
    // A writable database without a file has nowhere to save its changes: it stays modified.
    writable->FlushAll();
    EXPECT_TRUE(writable->IsModified());
}

// Each refusal with its whole text, and none leaves a relationship behind. Containers of
// another database are refused, as the relationship would outlive them.
TEST(CorrMgr, RelationshipArgumentsAreCheckedBeforeAnythingIsMade) {
    auto mgr = Open(), other = Open();
    Qmx_CorrContainer* a = mgr->GetTopContainer()->CreateContainer("a");
    Qmx_CorrContainer* b = mgr->GetTopContainer()->CreateContainer("b");
    Qmx_CorrContainer* foreign = other->GetTopContainer()->CreateContainer("f");
    Qmx_CorrItem* x = mgr->GetTopContainer()->CreateItem("x");
    const std::string end = " The correlation item ", valid = "' is not a valid relationship ";
    const std::string same =
        "Qmx_CorrException::SrcAndDstIdentical. Both the source and "
        "correlation items provided are the same item.\n";
    const std::pair<std::function<void()>, std::string> refusals[] = {
        {[&] { mgr->CreateExplicitRelationship(nullptr, nullptr); }, same},
        {[&] { mgr->CreateImplicitRelationship(a, a, false, kBoth); }, same},
        {[&] { mgr->CreateImplicitRelationship(nullptr, b, false, kBoth); },
         "Qmx_CorrException::InvalidSrcItem." + end + "'NULL" + valid +
             "source for the attempted operation."},
        {[&] { mgr->CreateImplicitRelationship(a, foreign, false, kBoth); },
         "Qmx_CorrException::InvalidDstItem." + end + "'/f/" + valid +
             "destination for the attempted operation."},
        {[&] { mgr->CreateImplicitRelationship(a, b, false, kBoth, nullptr, "$1"); },
         "Qmx_CorrException::BadExpression\n"},
        {[&] { mgr->CreateImplicitRelationship(a, b, false, kBoth, "(u", "x"); },
         "Qmx_CorrException::BadExpression.  '(u' is not a valid regular expresssion.\n"},
    };
    for (const auto& [call, text] : refusals)
        EXPECT_THAT(call, ThrowsMessage<Qmx_CorrException::Base>(StrEq(text)));
    EXPECT_TRUE(x->GetOutgoingRelationships().empty());
    EXPECT_TRUE(b->GetIncomingRelationships().empty());

    // A relationship may lack its source; each object then knows its database, a stranger none.
    Qmx_CorrExplicitRelationship* rel = mgr->CreateExplicitRelationship(nullptr, x);
    EXPECT_TRUE(rel->GetSrcItems().empty());
    EXPECT_THAT(x->GetIncomingRelationships(), ElementsAre(rel));
    Qmx_CorrImplicitRelationship* irel =
        mgr->CreateImplicitRelationship(a, b, true, kBoth, "_in$", "_out");
    EXPECT_THAT(a->GetOutgoingRelationships(), ElementsAre(irel));
    for (Qmx_CorrObject* object : std::initializer_list<Qmx_CorrObject*>{a, x, rel, irel})
        EXPECT_EQ(Qmx_CorrMgr::GetCorrMgrForObject(object), mgr.get());
    EXPECT_EQ(Qmx_CorrMgr::GetCorrMgrForObject(foreign), other.get());
    EXPECT_TRUE(mgr->DbgValidateState());
}

// A closing database lets the names of its items go whole only with a repository of its own:
// a host's repository outlives it and gets every item's name back, from items with a record
// of their own or not.
TEST(CorrMgr, ClosingGivesAHostRepositoryEveryItemNameBack) {
    struct CountingRepo : Qmx_CorrNameRepo_Basic {
        void DiscardName(Qmx_CorrNameHandle name) override {
            ++discarded;
            Qmx_CorrNameRepo_Basic::DiscardName(name);
        }
        int discarded = 0;
    } host;
    {
        Qmx_CorrMgr mgr("", "", kReadWrite, &host);
        Qmx_CorrContainer* c = mgr.GetTopContainer()->CreateContainer("c");
        Qmx_CorrExplicitRelationship* rel =
            mgr.CreateExplicitRelationship(c->CreateItem("x"), c->CreateItem("y"));
        rel->AddSrcItem(c->CreateItem("z"));
        rel->SetProperty_INT32("n", 1, nullptr);
        c->GetItem("y")->SetProperty_INT32("n", 2, nullptr);
    }
    EXPECT_EQ(host.discarded, 3);
}

}  // namespace
