// The managed container: names and sorted items, renaming and moving, deleting with all that
// lies beneath, the items stream on a real database file, the record and self-check,
// and the tree a closing database shows its listeners.
#include "Qmx_CorrManagedContainer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Describe.h"
#include "Qmx_CorrDataMgr.h"
#include "Qmx_CorrDb_Internal.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrMgr.h"
#include "Qmx_CorrNameRepo_Basic.h"
#include "Qmx_CorrRelDataMgr.h"
#include "Qmx_CorrStorage.h"
#include "Qmx_CorrStream_Internal.h"
#include "RecordIo.h"
#include "TempDir.h"
#include "TreeBuilder.h"
#include "Vesk_Endian.h"

namespace {

using qmxtest::Str;
using qmxtest::U32;
using qmxtest::Words;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::ThrowsMessage;
using Container = Qmx_CorrManagedContainer;
using ImpRel = Qmx_CorrManagedImplicitRelationship;
namespace Ex = Qmx_CorrException;

const char* const kDbName = "corr.cpd";
const auto kBoth = Qmx_CorrImplicitRelationship::DIR_BOTH;

template <class List>
std::vector<std::string> Names(const List& list) {
    std::vector<std::string> names;
    for (const auto* object : list) names.push_back(object->GetName());
    return names;
}

// Builds trees by path: "a/b" is the container /a/b/, "a/b/x" its item x, made when missing.
struct Tree {
    Container* Dir(const std::string& path) const { return qmxtest::DirAt(top, path); }
    Qmx_CorrManagedItem* Item(const std::string& path) const { return qmxtest::ItemAt(top, path); }
    Container* top;
};

// What each container-deleted notice could read of its container, as qmxtest::Describe
// shows it.
class DeletionRecorder : public Qmx_CorrEvent::Listener1<Qmx_CorrContainer*> {
public:
    DeletionRecorder() { Qmx_CorrEvent::GetCorrContainerDeletedEmitter().AddListener(this); }
    ~DeletionRecorder() override {
        Qmx_CorrEvent::GetCorrContainerDeletedEmitter().RemoveListener(this);
    }
    void Notify(Qmx_CorrContainer* c) override { qmxtest::DescribeOwn(*c, lines); }
    std::vector<std::string> lines;
};

// A database without a file, opened as a host opens it.
class ManagedContainerTest : public ::testing::Test {
protected:
    Container* Dir(const std::string& path) { return tree.Dir(path); }
    Qmx_CorrManagedItem* Item(const std::string& path) { return tree.Item(path); }
    Qmx_CorrDataMgr* Data() { return static_cast<Qmx_CorrDataMgr*>(tree.top->GetOwner()); }
    std::size_t UsedNameSlots() {
        auto* repo = static_cast<Qmx_CorrNameRepo_Basic*>(Data()->GetNameRepo());
        return repo->GetTableSize() - repo->GetFreeCount();
    }

    std::unique_ptr<Qmx_CorrMgr> mgr{new Qmx_CorrMgr("", "", Qmx_CorrMgr::DB_READ_WRITE, nullptr)};
    Tree tree{static_cast<Container*>(mgr->GetTopContainer())};
};

// Items and containers sorted by name (an item and a container may share one); names taken
// for lookups go back to the table, also when the lookup throws.
TEST_F(ManagedContainerTest, NamesSortRenamesAndDuplicatesAreRefused) {
    Container* a = Dir("a");
    Dir("a/b"), Item("a/x");
    for (const char* name : {"m", "b", "z"}) a->CreateItem(name);
    a->CreateContainer("x");
    EXPECT_THAT(Names(a->GetItems()), ElementsAre("b", "m", "x", "z"));
    EXPECT_THAT(Names(a->GetContainers()), ElementsAre("b", "x"));
    EXPECT_EQ(a->GetItem("m"), a->FindOrCreateItem("m"));
    const std::size_t used = UsedNameSlots();
    EXPECT_THAT([&] { a->CreateContainer("x"); },
                ThrowsMessage<Ex::DuplicateObjectFound>(
                    "Qmx_CorrException::DuplicateObjectFound. Container 'a' already contains an "
                    "item or container named 'x'.\n"));
    EXPECT_THROW(a->CreateItem("b"), Ex::DuplicateObjectFound);
    EXPECT_THROW(a->RenameItem("b", "m"), Ex::DuplicateObjectFound);
    EXPECT_EQ(a->GetItem("nothing"), nullptr);
    EXPECT_EQ(a->RenameItem("none", "y"), nullptr);
    a->GetContainer("b");
    EXPECT_EQ(UsedNameSlots(), used);
    Qmx_CorrItem* b = a->GetItem("b");
    EXPECT_EQ(a->RenameItem("b", "n"), b);
    EXPECT_THAT(Names(a->GetItems()), ElementsAre("m", "n", "x", "z"));
    EXPECT_EQ(a->GetItem("b"), nullptr);
}

TEST_F(ManagedContainerTest, MoveUpReparentsUnlessTheNameIsTaken) {
    for (const char* path : {"", "a"}) {
        EXPECT_THAT([&] { Dir(path)->MoveUp(); },
                    ThrowsMessage<Ex::InvalidRequest>("Qmx_CorrException::InvalidRequest\n"));
    }
    EXPECT_THROW(Dir("a/a")->MoveUp(), Ex::InvalidRequest);  // the parent itself is there
    Dir("x");
    EXPECT_THROW(Dir("a/x")->MoveUp(), Ex::InvalidRequest);
    Qmx_CorrItem* item = Item("a/b/i");
    Dir("a/b")->MoveUp();
    EXPECT_EQ(item->GetAbsoluteName(), "/b/i");
    EXPECT_THAT(Names(Dir("a")->GetContainers()), ElementsAre("a", "x"));
}

// Deleting a subtree takes the implicit relationships at each of its containers and
// notifies the children first. Closing notifies parents first, with everything readable: a
// listener may follow an implicit relationship to a container of the same closing tree
// (meant for the sanitizer build too).
TEST_F(ManagedContainerTest, DeleteAndCloseNotifyWithTheTreeWhole) {
    EXPECT_THAT([&] { tree.top->Delete(0); },
                ThrowsMessage<Ex::CannotDeleteTopContainer>(
                    "Qmx_CorrException::CannotDeleteTopContainer. The top level container may "
                    "not be deleted.\n"));
    Container* c = Dir("c");
    Qmx_CorrImplicitRelationship* out = mgr->CreateImplicitRelationship(Dir("a"), c, false, kBoth);
    mgr->CreateImplicitRelationship(c, Dir("a/b"), false, kBoth);
    Qmx_CorrImplicitRelationship* kept = mgr->CreateImplicitRelationship(c, Dir("d"), false, kBoth);
    out->SetProperty_INT32("p", 1, nullptr);
    const unsigned int freeSlots = Data()->GetRelDataMgr()->GetFreeSlots();
    Qmx_CorrItem* z = Item("c/z");
    mgr->CreateExplicitRelationship(Item("a/x"), z);
    DeletionRecorder recorder;
    Dir("a")->Delete(1);  // the items' relMode: a relationship whose last source goes, goes
    EXPECT_THAT(recorder.lines, ElementsAre("C /a/b/", "C /a/"));
    EXPECT_THAT(z->GetIncomingRelationships(), IsEmpty());
    EXPECT_THAT(c->GetOutgoingRelationships(), ElementsAre(kept));
    EXPECT_THAT(c->GetIncomingRelationships(), IsEmpty());
    EXPECT_THAT(Data()->GetImplicitRelationships(), ElementsAre(kept));
    EXPECT_EQ(Data()->GetRelDataMgr()->GetFreeSlots(), freeSlots + 1);
    Item("d/f/w");
    recorder.lines.clear();
    mgr.reset();
    EXPECT_THAT(recorder.lines,
                ElementsAre("C /", "C /c/", "  irel -> /d/ SRC <-> DST - -", "I /c/z", "C /d/",
                            "  irel <- /c/ SRC <-> DST - -", "C /d/f/", "I /d/f/w"));
}

// A database file whose stream operations a test can make fail.
class TestDb : public Qmx_CorrDb_Internal {
public:
    using Qmx_CorrDb_Internal::Qmx_CorrDb_Internal;
    Qmx_CorrStream* OpenStream(const Vesk::StringBase<char>& name, int mode) override {
        if (name == refuseWriting && (mode & kWrite)) return nullptr;
        return Qmx_CorrDb_Internal::OpenStream(name, mode);
    }
    void DeleteStream(const Vesk::StringBase<char>& name) override {
        if (name == failDeleting) throw Ex::CannotWriteDatabase("Quillmark", "test", "1", 1);
        Qmx_CorrDb_Internal::DeleteStream(name);
    }
    std::string refuseWriting, failDeleting;
};

// A data manager with a database file; its item pools stay in memory.
class FileDataMgr : public Qmx_CorrDataMgr {
public:
    explicit FileDataMgr(Qmx_CorrDb* db) : Qmx_CorrDataMgr("", "", false, nullptr), m_db(db) {}
    Qmx_CorrDb* GetDatabase() override { return m_db; }

private:
    Qmx_CorrDb* m_db;  // not owned
};

using RecordIo = qmxtest::TableRecordIo;  // one record stream with the tables of a commit

class ContainerStreamTest : public ::testing::Test {
protected:
    // The items stream of a list: the count, then the handles.
    std::string ItemsStream(const std::vector<Qmx_CorrManagedItem*>& items) {
        std::vector<unsigned int> words = {static_cast<unsigned int>(items.size())};
        for (const Qmx_CorrManagedItem* item : items) words.push_back(data.GetItemHandle(item));
        return Words(words);
    }
    std::string Stored(const std::string& stream) { return qmxtest::ReadStream(db, stream, 9); }
    // A compressed stream cannot tell its length before it is read; a plain file can.
    void Store(const std::string& stream, bool plain, const std::vector<unsigned int>& words) {
        const std::string bytes = Words(words);
        if (plain) {
            db.DeleteStream(stream);
            return WriteFileBytes(db.GetTempDir() + stream, bytes);
        }
        Qmx_CorrStream* out = db.OpenStream(stream, 14);
        out->write(bytes.data(), static_cast<unsigned int>(bytes.size()));
        db.CloseStream(out);
    }

    TempDir dir;
    TestDb db{dir / kDbName, dir / "streams"};
    FileDataMgr data{&db};
    Tree tree{static_cast<Container*>(data.GetTopContainer())};
};

TEST_F(ContainerStreamTest, FlushWritesTheHandlesAndTheNextAccessReloadsThem) {
    Container* c = tree.Dir("c");
    for (const char* name : {"b", "a", "c"}) c->CreateItem(name);
    const std::vector<Qmx_CorrManagedItem*> items = c->GetItems();
    tree.top->FlushAll(true);
    EXPECT_FALSE(c->AreItemsLoaded());
    EXPECT_EQ(c->GetItem("b"), items[1]);  // found in the stored list, which stays unloaded
    EXPECT_FALSE(c->AreItemsLoaded());
    EXPECT_EQ(c->GetItems(), items);
    EXPECT_EQ(Stored("Container_Items_1"), ItemsStream(items));
}

TEST_F(ContainerStreamTest, DamagedOrUnwritableStreamsLoseNoItems) {
    Container* c = tree.Dir("c");
    const std::vector<Qmx_CorrManagedItem*> items = {tree.Item("c/x"), tree.Item("c/y")};
    const unsigned int x = data.GetItemHandle(items[0]), y = data.GetItemHandle(items[1]);
    const unsigned int foreign = data.GetItemHandle(tree.Item("d/z"));
    db.refuseWriting = "Container_Items_1";
    EXPECT_THAT([&] { c->Flush(false); },
                ThrowsMessage<Ex::CannotWriteDatabase>("Qmx_CorrException::CannotWriteDatabase. "
                                                       "Unable to write 'Container_Items_1'.\n"));
    EXPECT_TRUE(c->AreItemsLoaded());
    db.refuseWriting.clear();
    c->Flush(false);
    // Short, absurd, long (spare bytes after the handles); a null, dangling or foreign handle;
    // out of order; twice.
    const std::vector<std::vector<unsigned int>> damaged = {
        {3, x, y},        {0xFFFFFFFF, x, y}, {1, x, y}, {2, x, 0},
        {2, x, x + 1000}, {2, x, foreign},    {2, y, x}, {2, x, x}};
    for (bool plain : {false, true}) {
        for (const auto& words : damaged) {
            SCOPED_TRACE(::testing::PrintToString(words) + (plain ? " plain" : " compressed"));
            Store("Container_Items_1", plain, words);
            EXPECT_THAT([&] { c->GetItems(); }, ThrowsMessage<Ex::InvalidDatabaseFormat>(
                                                    qmxtest::InvalidFormat(db.GetName())));
            EXPECT_FALSE(c->AreItemsLoaded());
        }
    }
    Store("Container_Items_1", true, {2, x, y});
    EXPECT_EQ(c->GetItems(), items);
}

// A child whose Delete fails stays listed; those deleted before it are gone from the list.
TEST_F(ContainerStreamTest, DeleteRemovesTheItemsStreamsAndAFailedChildStaysListed) {
    Container* p = tree.Dir("p");
    tree.Item("p/c1/x");
    Container* c2 = tree.Dir("p/c2");
    tree.top->FlushAll(false);
    db.failDeleting = "Container_Items_3";
    EXPECT_THROW(p->DeleteContainers(0), Ex::CannotWriteDatabase);
    EXPECT_THAT(p->GetContainers(), ElementsAre(c2));
    EXPECT_FALSE(db.StreamExists("Container_Items_2"));
    db.failDeleting.clear();
    c2->Delete(0);
    EXPECT_THAT(p->GetContainers(), IsEmpty());
    p->Delete(0);
    EXPECT_FALSE(db.StreamExists("Container_Items_1"));
}

// A restored copy shares the original's children and name slot and lets go of neither.
void DestroyCopy(Container* copy) {
    Qmx_CorrNameRepository* repo = copy->GetOwner()->GetNameRepo();
    const Qmx_CorrNameHandle name = repo->CopyName(copy->GetNameHandle());
    copy->GetContainers().clear();
    copy->~Container();
    repo->DiscardName(name);
}

TEST_F(ManagedContainerTest, RecordRoundTrip) {
    Container *a = Dir("a"), *b = Dir("a/b"), *d = Dir("a/d"), *c = Dir("c");
    auto* out = static_cast<ImpRel*>(mgr->CreateImplicitRelationship(a, c, false, kBoth));
    auto* in = static_cast<ImpRel*>(mgr->CreateImplicitRelationship(c, a, false, kBoth));
    a->SetProperty_String("note", "kept", nullptr);
    RecordIo io(kDbName, {tree.top, a, b, c, d}, {out, in});
    a->Archive(io.storage);
    // A record of its own with one string property; the parent, name, items stream, child
    // containers and implicit relationships out and in.
    const auto& rels = io.data.implicitRelationships;
    const std::string name = RecordIo(kDbName, {}, {}).Written([&](Qmx_CorrStorage& storage) {
        Data()->GetNameRepo()->ArchiveName(storage, a->GetNameHandle());
    });
    EXPECT_EQ(io.bytes.str(), "\x01" + U32(1) + Str("note") + U32(1) + Str("kept") +
                                  U32(io.Of(tree.top)) + name + Str("Container_Items_1") +
                                  Words({1, 2, io.Of(b), io.Of(d), 1, RecordIo::Of(rels, out), 1,
                                         RecordIo::Of(rels, in)}));

    alignas(Container) unsigned char memory[sizeof(Container)];
    Container* copy = new (memory) Container(io.storage, Data());
    EXPECT_EQ(io.storage.BytesLeft(), 0);
    EXPECT_EQ(copy->GetParent(), tree.top);
    EXPECT_FALSE(copy->AreItemsLoaded());
    // Writing the same bytes again, the copy holds the same fields.
    RecordIo again(kDbName, {tree.top, a, b, c, d}, {out, in});
    copy->Archive(again.storage);
    EXPECT_EQ(again.bytes.str(), io.bytes.str());
    DestroyCopy(copy);
}

TEST_F(ManagedContainerTest, DamagedRecordsAreRefused) {
    alignas(Container) unsigned char memory[sizeof(Container)];
    RecordIo io(kDbName, {}, {});
    // Read in restore order; entry 3 is the container being read.
    io.data.containers = {nullptr, tree.top, Dir("a"), reinterpret_cast<Container*>(memory)};
    // No data of its own, the parent, the name, the items stream, then the lists.
    const auto record = [](unsigned int parent, const std::vector<unsigned int>& lists) {
        return std::string(1, '\0') + Words({parent, 1, 0}) + Str("Container_Items_9") + U32(9) +
               Words(lists);
    };
    const std::string good = record(1, {1, 2, 0, 0});
    // Parent itself; absurd counts; null, own or unknown children; null relationship. A
    // repeated child shows only against the whole tree.
    std::vector<std::string> cases = {
        record(3, {0, 0, 0}),         record(1, {0xFFFFFFFF, 2, 0, 0}), record(1, {1, 0, 0, 0}),
        record(1, {1, 3, 0, 0}),      record(1, {1, 4, 0, 0}),          record(1, {0, 1, 0, 0}),
        record(1, {0, 0, 0x40000000})};
    for (std::size_t length = 0; length < good.size(); ++length)
        cases.push_back(good.substr(0, length));
    const auto restore = [&](const std::string& bytes) {
        io.Load(bytes);
        DestroyCopy(new (memory) Container(io.storage, Data()));
    };
    for (const std::string& bytes : cases) {
        EXPECT_THAT([&] { restore(bytes); },
                    ThrowsMessage<Ex::InvalidDatabaseFormat>(qmxtest::InvalidFormat(kDbName)))
            << ::testing::PrintToString(bytes);
    }
    EXPECT_NO_THROW(restore(good));
    io.data.containerVersion = 2;
    EXPECT_THAT([&] { restore(good); },
                ThrowsMessage<Ex::InvalidDatabaseFormat>(qmxtest::InvalidFormat(kDbName)));
}

}  // namespace
