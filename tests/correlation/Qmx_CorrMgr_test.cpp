#include "Qmx_CorrMgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Qmx_CorrDataMgr.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrNameRepo_Basic.h"
#include "TreeBuilder.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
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
    EXPECT_TRUE(writable->IsModified());
    writable->FlushAll();
    EXPECT_TRUE(writable->IsModified());
}

TEST(CorrMgr, ExplicitRelationshipsNeedTwoDifferentEnds) {
    auto mgr = Open();
    Qmx_CorrItem* x = mgr->GetTopContainer()->CreateItem("x");
    EXPECT_THROW(mgr->CreateExplicitRelationship(nullptr, nullptr),
                 Qmx_CorrException::SrcAndDstIdentical);
    EXPECT_THROW(mgr->CreateExplicitRelationship(x, x), Qmx_CorrException::SrcAndDstIdentical);
    EXPECT_TRUE(x->GetOutgoingRelationships().empty());

    Qmx_CorrExplicitRelationship* rel = mgr->CreateExplicitRelationship(nullptr, x);
    EXPECT_TRUE(rel->GetSrcItems().empty());
    EXPECT_THAT(qmxtest::AbsoluteNamesOf(rel->GetDstItems()), ElementsAre("/x"));
    ASSERT_EQ(x->GetIncomingRelationships().size(), 1u);
    EXPECT_EQ(x->GetIncomingRelationships()[0], rel);
    // The whole database checks itself, and its dump shows each of its managers.
    mgr->CreateExplicitRelationship(x,
                                    mgr->GetTopContainer()->CreateContainer("s")->CreateItem("y"));
    EXPECT_TRUE(mgr->DbgValidateState());
    std::ostringstream out;
    mgr->DbgDump(out, 1);
    EXPECT_THAT(out.str(), StartsWith("   Qmx_CorrMgr\n   {\n      Qmx_CorrDataMgr\n      {\n"));
    EXPECT_THAT(out.str(), HasSubstr("Qmx_CorrManagedItemMgr"));
    EXPECT_THAT(out.str(), HasSubstr("Qmx_CorrManagedExpRelMgr"));
}

TEST(CorrMgr, ImplicitRelationshipArgumentsAreChecked) {
    auto mgr = Open();
    Qmx_CorrContainer* a = mgr->GetTopContainer()->CreateContainer("a");
    Qmx_CorrContainer* b = mgr->GetTopContainer()->CreateContainer("b");
    EXPECT_THAT([&] { mgr->CreateImplicitRelationship(nullptr, b, false, kBoth); },
                ThrowsMessage<Qmx_CorrException::InvalidSrcItem>(HasSubstr("'NULL'")));
    EXPECT_THAT([&] { mgr->CreateImplicitRelationship(a, nullptr, false, kBoth); },
                ThrowsMessage<Qmx_CorrException::InvalidDstItem>(HasSubstr("'NULL'")));
    EXPECT_THROW(mgr->CreateImplicitRelationship(a, a, false, kBoth),
                 Qmx_CorrException::SrcAndDstIdentical);
    EXPECT_THAT(
        [&] { mgr->CreateImplicitRelationship(a, b, false, kBoth, nullptr, "$1"); },
        ThrowsMessage<Qmx_CorrException::BadExpression>("Qmx_CorrException::BadExpression\n"));
    EXPECT_THAT([&] { mgr->CreateImplicitRelationship(a, b, false, kBoth, "(u", "x"); },
                ThrowsMessage<Qmx_CorrException::BadExpression>(
                    "Qmx_CorrException::BadExpression.  '(u' is not a valid regular "
                    "expresssion.\n"));
    // Containers of another database are refused, as the relationship would outlive them.
    auto other = Open();
    Qmx_CorrContainer* foreign = other->GetTopContainer()->CreateContainer("f");
    EXPECT_THROW(mgr->CreateImplicitRelationship(foreign, b, false, kBoth),
                 Qmx_CorrException::InvalidSrcItem);
    EXPECT_THROW(mgr->CreateImplicitRelationship(a, foreign, false, kBoth),
                 Qmx_CorrException::InvalidDstItem);
    EXPECT_TRUE(a->GetOutgoingRelationships().empty());
    EXPECT_TRUE(b->GetIncomingRelationships().empty());
    auto* top = static_cast<Qmx_CorrManagedContainer*>(mgr->GetTopContainer());
    EXPECT_TRUE(static_cast<Qmx_CorrDataMgr*>(top->GetOwner())->GetImplicitRelationships().empty());

    Qmx_CorrImplicitRelationship* rel =
        mgr->CreateImplicitRelationship(a, b, true, kBoth, "_in$", "_out");
    EXPECT_THAT(a->GetOutgoingRelationships(), ElementsAre(rel));
    EXPECT_THAT(b->GetIncomingRelationships(), ElementsAre(rel));
    EXPECT_STREQ(rel->GetDstFormat(), "_out");
}

TEST(CorrMgr, EachObjectKnowsItsManager) {
    auto first = Open();
    auto second = Open();
    for (Qmx_CorrMgr* mgr : {first.get(), second.get()}) {
        Qmx_CorrContainer* a = mgr->GetTopContainer()->CreateContainer("a");
        Qmx_CorrItem* x = a->CreateItem("x");
        Qmx_CorrItem* y = mgr->GetTopContainer()->CreateItem("y");
        Qmx_CorrObject* objects[] = {
            a, x, mgr->CreateExplicitRelationship(x, y),
            mgr->CreateImplicitRelationship(a, mgr->GetTopContainer(), false, kBoth)};
        for (Qmx_CorrObject* object : objects)
            EXPECT_EQ(Qmx_CorrMgr::GetCorrMgrForObject(object), mgr);
    }
    struct Stranger : Qmx_CorrObject {
        const Qmx_CorrObjectData* GetObjectData() const override { return nullptr; }
        Qmx_CorrObjectData* GetObjectDataForWrite() override { return nullptr; }
        Vesk::StringBase<char> GetName() const override { return "stranger"; }
    } stranger;
    EXPECT_EQ(Qmx_CorrMgr::GetCorrMgrForObject(&stranger), nullptr);
    EXPECT_EQ(Qmx_CorrMgr::GetCorrMgrForObject(static_cast<Qmx_CorrObject*>(nullptr)), nullptr);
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
