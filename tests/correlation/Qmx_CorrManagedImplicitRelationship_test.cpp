// The managed implicit relationship: mapping items between the mirrored subtrees of its two
// containers, with and without creating them, its direction rules, its name transform, its
// record and its self-check.
#include "Qmx_CorrManagedImplicitRelationship.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Capture.h"
#include "Qmx_CorrDataMgr.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrMgr.h"
#include "Qmx_CorrRelDataMgr.h"
#include "Qmx_CorrStorage.h"
#include "Qmx_CorrStream_Internal.h"
#include "RecordIo.h"
#include "TreeBuilder.h"
#include "Vesk_MsgManData.h"

namespace {

using qmxtest::Str;
using qmxtest::U32;
using qmxtest::Words;
using ::testing::IsEmpty;
using ::testing::ThrowsMessage;
using Container = Qmx_CorrManagedContainer;
using ImpRel = Qmx_CorrManagedImplicitRelationship;
using Dir_t = Qmx_CorrImplicitRelationship::DIRECTION;
namespace Ex = Qmx_CorrException;

const char* const kDbName = "corr.cpd";
const auto kDamaged = qmxtest::InvalidFormat("corr.cpd");
const Dir_t kForward = Qmx_CorrImplicitRelationship::DIR_SRC_TO_DST;
const Dir_t kBackward = Qmx_CorrImplicitRelationship::DIR_DST_TO_SRC;
const Dir_t kBoth = Qmx_CorrImplicitRelationship::DIR_BOTH;

class ImplicitRelationshipTest : public ::testing::Test {
protected:
    Container* Top() { return static_cast<Container*>(mgr.GetTopContainer()); }
    Qmx_CorrObjectOwner* Owner() { return Top()->GetOwner(); }
    Qmx_CorrRelDataMgr* RelData() { return Owner()->GetRelDataMgr(); }
    // "a/b": the container /a/b/; "a/b/x": its item x; made where missing.
    Container* Dir(const std::string& path) { return qmxtest::DirAt(Top(), path); }
    Qmx_CorrItem* Item(const std::string& path) { return qmxtest::ItemAt(Top(), path); }
    ImpRel* Relate(const char* src, const char* dst, bool create, Dir_t dir,
                   const char* expression = nullptr, const char* format = nullptr) {
        return static_cast<ImpRel*>(
            mgr.CreateImplicitRelationship(Dir(src), Dir(dst), create, dir, expression, format));
    }

    Qmx_CorrMgr mgr{"", "", Qmx_CorrMgr::DB_READ_WRITE, nullptr};
};

// A plain relationship maps to what is there; a creating one makes what is missing, and
// only when allowed to.
TEST_F(ImplicitRelationshipTest, ItemsMapToTheMirroredPlaceMadeOnlyWhenAllowed) {
    ImpRel* plain = Relate("a", "b", false, kBoth);
    Qmx_CorrItem* deep = Item("a/s/t/x");
    EXPECT_EQ(plain->MapToDst(deep, true), nullptr);
    EXPECT_THAT(Dir("b")->GetContainers(), IsEmpty());
    Qmx_CorrItem* copy = Item("b/s/t/x");
    EXPECT_EQ(plain->GetDstItem(deep), copy);
    EXPECT_EQ(plain->GetSrcItem(copy), deep);
    ImpRel* creating = Relate("c", "d", true, kBoth);
    Qmx_CorrItem* src = Item("c/s/t/x");
    EXPECT_EQ(creating->MapToDst(src, false), nullptr);
    EXPECT_THAT(Dir("d")->GetContainers(), IsEmpty());
    EXPECT_EQ(creating->GetDstItem(src)->GetAbsoluteName(), "/d/s/t/x");
    EXPECT_EQ(creating->MapToDst(src, false), Dir("d/s/t")->GetItem("x"));
}

// The direction is checked before anything else, the item included; a direction outside
// the three is followed both ways. /ab/ shares a prefix with /a/ but is not beneath it.
TEST_F(ImplicitRelationshipTest, DirectionAndItemRules) {
    ImpRel* forward = Relate("a", "b", true, kForward);
    ImpRel* backward = Relate("c", "d", true, kBackward);
    ImpRel* other = Relate("e", "f", true, static_cast<Dir_t>(7));
    const std::string item = " The correlation item ", valid = " valid relationship ";
    const std::pair<std::function<void()>, std::string> refusals[] = {
        {[&] { forward->GetSrcItem(nullptr); }, "Qmx_CorrException::InvalidDirection\n"},
        {[&] { backward->GetDstItem(Item("c/x")); }, "Qmx_CorrException::InvalidDirection\n"},
        {[&] { forward->GetDstItem(nullptr); }, "Qmx_CorrException::InvalidSrcItem."},
        {[&] { backward->GetSrcItem(nullptr); }, "Qmx_CorrException::InvalidDstItem."},
        {[&] { forward->GetDstItem(Item("ab/x")); }, "Qmx_CorrException::InvalidSrcItem." + item +
                                                         "'/ab/x' is not a" + valid +
                                                         "source for the attempted operation."},
        {[&] { backward->GetSrcItem(Item("x")); }, "Qmx_CorrException::InvalidDstItem." + item +
                                                       "'/x' is not a" + valid +
                                                       "destination for the attempted operation."},
    };
    for (const auto& [call, what] : refusals) EXPECT_THAT(call, ThrowsMessage<Ex::Base>(what));
    EXPECT_THAT(Dir("d")->GetItems(), IsEmpty());
    EXPECT_EQ(Dir("b")->GetContainer("ab"), nullptr);
    EXPECT_NE(forward->GetDstItem(Item("a/x")), nullptr);
    EXPECT_NE(backward->GetSrcItem(Item("d/y")), nullptr);
    EXPECT_NE(other->GetDstItem(Item("e/x")), nullptr);
    EXPECT_NE(other->GetSrcItem(Item("f/y")), nullptr);
    EXPECT_STREQ(Qmx_CorrImplicitRelationship::GetDirectionText(other->GetDirection()), "ERROR!");
}

// Not inverted: a destination item's name goes through the same expression.
TEST_F(ImplicitRelationshipTest, TheTransformRewritesNamesTheSameWayInBothDirections) {
    ImpRel* rel = Relate("a", "b", false, kBoth, "_in$", "_out");
    Qmx_CorrItem *clkOut = Item("b/clk_out"), *data = Item("b/data"), *rstOut = Item("a/rst_out");
    EXPECT_EQ(rel->GetDstItem(Item("a/clk_in")), clkOut);
    EXPECT_EQ(rel->GetDstItem(Item("a/data")), data);
    EXPECT_EQ(rel->GetSrcItem(Item("b/rst_in")), rstOut);
    const char* const cases[][4] = {
        {"x*", "-", "ab", "-a-b-"},  // an empty match at every position
        {"(\\w+?)_(\\d+)", "$2_$1", "bus_7 net_12", "7_bus 12_net"},
        {"zz", "Q", "abc", "abc"},
        {"^", "p_", "abc", "p_abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImpRel(Owner(), Dir("p"), Dir("q"), false, kBoth, c[0], c[1]).TransformName(c[2]),
                  c[3])
            << c[0];
    // No transform, or an empty expression: neither text is given, the names stay.
    for (ImpRel* plain :
         {Relate("c", "d", false, kBoth), Relate("e", "f", false, kBoth, "", "x")}) {
        EXPECT_EQ(plain->GetSrcExpression(), nullptr);
        EXPECT_EQ(plain->GetDstFormat(), nullptr);
        EXPECT_EQ(plain->TransformName("clk_in"), "clk_in");
    }
}

using RecordIo = qmxtest::TableRecordIo;  // one record stream with the tables of a commit

TEST_F(ImplicitRelationshipTest, RecordRoundTrip) {
    Container *a = Dir("a"), *b = Dir("b");
    ImpRel* rel = Relate("a", "b", true, kBackward, "_in$", "_out");
    rel->SetProperty_INT32("weight", 3, nullptr);
    RecordIo io(kDbName, {Top(), a, b}, {rel});
    rel->Archive(io.storage);
    const std::string written = io.bytes.str();

    // Its data record, its two containers, creating, the direction, a transform and its texts.
    const unsigned int data =
        RelData()->GetIndex(static_cast<const Qmx_CorrRelData*>(rel->GetObjectData()));
    EXPECT_EQ(written, Words({data, io.Of(a), io.Of(b)}) + "\x01" + U32(1) + "\x01" + Str("_in$") +
                           Str("_out"));
    EXPECT_EQ(io.data.impRelVersion, 1u);

    // The copy writes the same bytes, so it holds the same fields.
    const ImpRel copy(io.storage, Owner());
    EXPECT_EQ(io.storage.BytesLeft(), 0);
    EXPECT_EQ(copy.TransformName("clk_in"), "clk_out");
    RecordIo again(kDbName, {Top(), a, b}, {rel});
    copy.Archive(again.storage);
    EXPECT_EQ(again.bytes.str(), written);
}

TEST_F(ImplicitRelationshipTest, DamagedRecordsAreRefused) {
    ImpRel* gone = Relate("a", "b", false, kBoth);
    gone->SetProperty_INT32("p", 1, nullptr);
    const unsigned int freeSlot =
        RelData()->GetIndex(static_cast<const Qmx_CorrRelData*>(gone->GetObjectData()));
    gone->Delete();
    RecordIo io(kDbName, {}, {});
    io.data.containers = {nullptr, Top(), Dir("a"), Dir("b")};  // read in restore order
    // Its data record, its containers, creating and both ways, and perhaps a transform.
    const auto record = [](unsigned int index, unsigned int src, unsigned int dst,
                           const char* expression = nullptr) {
        return Words({index, src, dst}) + "\x01" + U32(2) +
               (expression ? "\x01" + Str(expression) + Str("$1") : std::string(1, '\0'));
    };
    const std::string good = record(0, 2, 3, "(x+)");
    std::vector<std::string> cases = {
        record(99, 2, 3), record(freeSlot, 2, 3), record(0, 0, 3),    record(0, 2, 0),
        record(0, 2, 4),  record(0, 2, 3, "(x"),  record(0, 2, 3, "")};
    for (std::size_t length = 0; length < good.size(); ++length)
        cases.push_back(good.substr(0, length));
    const auto restore = [&](const std::string& bytes) {
        io.Load(bytes);
        const ImpRel copy(io.storage, Owner());
        return copy.TransformName("axx");
    };
    for (const std::string& bytes : cases) {
        EXPECT_THAT([&] { restore(bytes); }, ThrowsMessage<Ex::InvalidDatabaseFormat>(kDamaged))
            << ::testing::PrintToString(bytes);
    }
    EXPECT_EQ(restore(good), "axx");
    io.data.impRelVersion = 2;
    EXPECT_THAT([&] { restore(good); }, ThrowsMessage<Ex::InvalidDatabaseFormat>(kDamaged));
}

TEST_F(ImplicitRelationshipTest, ValidationFindsAnEndThatDoesNotListIt) {
    ImpRel* rel = Relate("a", "b", true, kBoth, "_in$", "_out");
    EXPECT_TRUE(rel->DbgValidateState());
    Dir("b")->RemoveIncomingRelationship(rel);
    EXPECT_EQ(qmxtest::DebugOutputOf([&] { EXPECT_FALSE(rel->DbgValidateState()); }),
              "Relationship has container '/b/' as a destination but the container does not "
              "list this relationship.\n");
}

}  // namespace
