// Damaged databases. A real committed database is unpacked into its streams, one stream is
// damaged, the file is packed again and opened. The only outcomes allowed are a database that
// can be walked whole or a refusal that names the database; the file keeps its bytes and no
// temporary directory stays behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Bytes.h"
#include "Describe.h"
#include "Qmx_CorrDataMgr.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrIndexBytes.h"
#include "Qmx_CorrMgr.h"
#include "Qmx_CorrNameSlots.h"
#include "TempDir.h"
#include "TreeBuilder.h"
#include "Vesk_File.h"
#include "Vesk_IOException.h"
#include "Vesk_Stream.h"

namespace {

const auto kReadOnly = Qmx_CorrMgr::DB_READ_ONLY;
const auto kReadWrite = Qmx_CorrMgr::DB_READ_WRITE;

using qmxtest::Get32;
using qmxtest::InvalidFormat;
using qmxtest::Put32;
using qmxtest::Streams;
using qmxtest::U32;
using qmxtest::Unreadable;

std::string& StreamOf(Streams& streams, const std::string& name) {
    for (auto& s : streams)
        if (s.first == name) return s.second;
    throw std::runtime_error("no stream " + name);
}

void Remove(Streams& streams, const std::string& name) {
    streams.erase(std::find_if(streams.begin(), streams.end(),
                               [&](const auto& s) { return s.first == name; }));
}

// Portable streams are stored as one zstd frame; damage is aimed at their plain bytes, which
// the platform layer gives and takes through a scratch file.
// Throws Vesk::IOException for a damaged frame.
std::string Decompress(const std::string& stored, const std::string& scratch) {
    WriteFileBytes(scratch, stored);
    return ReadPlainBytes(scratch);
}

std::string Compress(const std::string& plain, const std::string& scratch) {
    WriteCompressedBytes(scratch, plain);
    return ReadFileBytes(scratch);
}

// One record of "containers", with its object data block kept as bytes.
struct ContainerRecord {
    std::string objectData;
    std::uint32_t parent = 0;
    std::string name;  // reference count and string index
    std::string itemsStream;
    std::uint32_t id = 0;
    std::vector<std::uint32_t> children, outgoing, incoming;
};

// Keyed by container id, which the test knows from building the database.
std::map<std::uint32_t, ContainerRecord> ParseContainers(const std::string& bytes,
                                                         std::vector<std::uint32_t>& order) {
    qmxtest::ByteReader in{bytes};
    const auto list = [&] {
        std::vector<std::uint32_t> ordinals(in.Word());
        for (auto& ordinal : ordinals) ordinal = in.Word();
        return ordinals;
    };
    std::map<std::uint32_t, ContainerRecord> records;
    while (in.at < bytes.size()) {
        ContainerRecord r;
        // The object data block: a private flag, then for a private record its properties.
        const std::size_t start = in.at;
        if (in.Take(1)[0] != 0) {
            for (std::uint32_t count = in.Word(); count > 0; --count) {
                in.Take(in.Word());
                in.Take(in.Word() == 0 ? 4 : in.Word());
            }
        }
        r.objectData = bytes.substr(start, in.at - start);
        r.parent = in.Word();
        r.name = in.Take(8);
        r.itemsStream = in.Take(in.Word());
        r.id = in.Word();
        r.children = list();
        r.outgoing = list();
        r.incoming = list();
        order.push_back(r.id);
        records[r.id] = r;
    }
    return records;
}

std::string FormatContainers(const std::map<std::uint32_t, ContainerRecord>& records,
                             const std::vector<std::uint32_t>& order) {
    std::string bytes;
    for (std::uint32_t id : order) {
        const ContainerRecord& r = records.at(id);
        bytes += r.objectData + U32(r.parent) + r.name + U32(r.itemsStream.size()) + r.itemsStream +
                 U32(r.id);
        for (const auto* list : {&r.children, &r.outgoing, &r.incoming}) {
            bytes += U32(list->size());
            for (std::uint32_t ordinal : *list) bytes += U32(ordinal);
        }
    }
    return bytes;
}

// For each implicit relationship, at its source container, the counterparts of the source's
// items: "=> /dst/ a:a.out b:-".
void Counterparts(Qmx_CorrContainer& container, int depth, std::string& text) {
    if (depth > qmxtest::kMaxDepth) throw std::logic_error("container tree deeper than built");
    for (Qmx_CorrImplicitRelationship* rel : container.GetOutgoingRelationships()) {
        if (rel->GetSrcContainer() != &container) throw std::logic_error("implicit ends");
        text += "=> " + rel->GetDstContainer()->GetAbsoluteName();
        for (Qmx_CorrManagedItem* item : container.GetItems()) {
            const Qmx_CorrItem* counterpart = rel->GetDstItem(item);
            text += " " + item->GetName() + ":" + (counterpart ? counterpart->GetName() : "-");
        }
        text += "\n";
    }
    for (Qmx_CorrManagedContainer* child : container.GetContainers())
        Counterparts(*child, depth + 1, text);
}

// Everything a host can reach, as text: the whole database, the counterparts of every
// implicit relationship and the database's own check. A null anywhere, or a tree deeper than
// the database, is a failure.
std::string Walk(Qmx_CorrMgr& mgr) {
    std::string text = qmxtest::DescribeText(*mgr.GetTopContainer());
    Counterparts(*mgr.GetTopContainer(), 0, text);
    // The check reports on the standard error stream; a damaged database says a lot.
    std::ostringstream reports;
    const std::unique_ptr<std::streambuf, void (*)(std::streambuf*)> restore(
        std::cerr.rdbuf(reports.rdbuf()), [](std::streambuf* old) { std::cerr.rdbuf(old); });
    return text + (mgr.DbgValidateState() ? "valid" : "invalid") + "\n";
}

// What opening and walking gave: the walk when both succeeded, else the refusal's text.
struct Outcome {
    bool opened = false;
    std::string walk;
    std::string refusal;
};

using Records = std::map<std::uint32_t, ContainerRecord>;

bool IsIndex(const std::pair<std::string, std::string>& stream) {
    const std::string& name = stream.first;
    const auto endsWith = [&name](const std::string& end) {
        return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    return name == Qmx_CorrNameSlots::kStreamName || endsWith("_Keys") || endsWith("_Offsets") ||
           endsWith("_Reusable");
}

class ArchiveCorruption : public ::testing::Test {
protected:
    void SetUp() override {
        Build();
        // What the records themselves refuse is shown without the checksums, which would
        // refuse every damaged byte first.
        m_stored = qmxtest::UnpackCpd(qmxtest::WithoutChecksums(ReadFileBytes(Db())));
        // The indexes stand in for the streams they describe while they are whole; the
        // streams' own damage is what the cases below show, so they go without them (their
        // own case is last).
        m_indexed = m_stored;
        m_stored.erase(std::remove_if(m_stored.begin(), m_stored.end(), IsIndex), m_stored.end());
        ASSERT_EQ(m_indexed.size(), m_stored.size() + 7);
        m_good = m_stored;
        for (auto& stream : m_good) {
            if (stream.second.compare(0, 4, "\x28\xB5\x2F\xFD") != 0) continue;
            const std::string stored = stream.second;
            stream.second = Decompress(stored, m_dir / "codec");
            m_compressed[stream.first] = {stream.second, stored};
        }
        ParseContainers(StreamOf(m_good, "containers"), m_order);
        // Unpacked and packed again, with its portable streams compressed again or not, the
        // database reads the same.
        m_goodWalk = TryStored(m_stored, "as committed").walk;
        ASSERT_THAT(m_goodWalk, ::testing::HasSubstr("\n=> /dst/ a:a.out b:b.out c:-\n"));
        ASSERT_THAT(m_goodWalk, ::testing::EndsWith("\nvalid\n"));
        ASSERT_EQ(Try(m_good, "recompressed").walk, m_goodWalk);
    }

    std::string Db() const { return m_dir / "graph.cpd"; }

    // /, /src/ with a, b and c, /src/sub/ with x, /dst/ with a.out and b.out, /dst/sub/ with
    // x.out; a relationship with three destinations and one with three sources (relationship
    // overflow lists), a and b with two outgoing relationships each (item overflow lists); two
    // implicit relationships, one with a transform; properties on every kind of object.
    void Build() {
        Qmx_CorrMgr mgr(Db(), "", kReadWrite, nullptr);
        Qmx_CorrContainer* top = mgr.GetTopContainer();
        top->SetProperty_String("origin", "build", nullptr);
        const auto dir = [top](const char* path) { return qmxtest::DirAt(top, path); };
        for (const char* path : {"", "src", "src/sub", "dst", "dst/sub"})
            m_ids.push_back(dir(path)->GetContainerId());
        dir("src")->SetProperty_INT32("level", 1, nullptr);
        std::map<std::string, Qmx_CorrManagedItem*> i;
        for (const char* path :
             {"src/a", "src/b", "src/c", "src/sub/x", "dst/a.out", "dst/b.out", "dst/sub/x.out"})
            i[path] = qmxtest::ItemAt(top, path);
        i["src/a"]->SetProperty_String("kind", "input", nullptr);
        Qmx_CorrExplicitRelationship* fanOut =
            mgr.CreateExplicitRelationship(i["src/a"], i["dst/a.out"]);
        fanOut->AddDstItem(i["dst/b.out"]);
        fanOut->AddDstItem(i["dst/sub/x.out"]);
        fanOut->SetProperty_INT32("weight", 3, nullptr);
        Qmx_CorrExplicitRelationship* fanIn =
            mgr.CreateExplicitRelationship(i["src/a"], i["dst/b.out"]);
        fanIn->AddSrcItem(i["src/b"]);
        fanIn->AddSrcItem(i["src/c"]);
        mgr.CreateExplicitRelationship(i["src/b"], i["src/sub/x"]);
        mgr.CreateExplicitRelationship(i["src/sub/x"], i["dst/sub/x.out"]);
        mgr.CreateImplicitRelationship(dir("src"), dir("dst"), false,
                                       Qmx_CorrImplicitRelationship::DIR_BOTH, "(.+)", "$1.out")
            ->SetProperty_String("note", "outputs", nullptr);
        mgr.CreateImplicitRelationship(dir("src/sub"), dir("dst/sub"), false,
                                       Qmx_CorrImplicitRelationship::DIR_SRC_TO_DST);
        auto* data = static_cast<Qmx_CorrDataMgr*>(dir("")->GetOwner());
        m_handleA = data->GetItemHandle(i["src/a"]);
        m_handleX = data->GetItemHandle(i["src/sub/x"]);
        m_handleFanOut = data->GetManagedExpRelMgr()->GetHandle(
            static_cast<Qmx_CorrManagedExplicitRelationship*>(fanOut));
        mgr.Commit();
    }

    // Opens the file and walks it. A refused open must leave the file as it was and no
    // temporary directory; a read-only one never writes.
    Outcome OpenAndWalk(Qmx_CorrMgr::DB_MODE mode) {
        const std::string installed = ReadFileBytes(Db());
        Outcome outcome;
        try {
            Qmx_CorrMgr mgr(Db(), "", mode, nullptr);
            outcome.opened = true;
            outcome.walk = Walk(mgr);
            // A writable database that opened must also write back what it read.
            if (mode == kReadWrite) {
                mgr.FlushAll();
                mgr.GetTopContainer()->SetProperty_INT32("reopened", 1, nullptr);
                mgr.CreateExplicitRelationship(nullptr,
                                               mgr.GetTopContainer()->FindOrCreateItem("new"));
                mgr.Commit();
            }
        } catch (const Qmx_CorrException::Base& e) {
            outcome.refusal = e.what();  // of a kind checked below
        } catch (const std::exception& e) {
            ADD_FAILURE() << m_case << ": " << typeid(e).name() << ": " << e.what();
        }
        EXPECT_TRUE(Vesk::File::listdir(m_dir / "tmp").empty()) << m_case;
        if (!outcome.opened || mode == kReadOnly) {
            EXPECT_TRUE(ReadFileBytes(Db()) == installed) << m_case << ": the file changed";
        }
        if (!outcome.refusal.empty()) {
            EXPECT_THAT(outcome.refusal, ::testing::AnyOf(InvalidFormat(Db()), Unreadable(Db())))
                << m_case;
        }
        return outcome;
    }

    Outcome TryStored(const Streams& stored, const std::string& label,
                      Qmx_CorrMgr::DB_MODE mode = kReadOnly) {
        m_case = label;
        WriteFileBytes(Db(), qmxtest::PackCpd(stored));
        return OpenAndWalk(mode);
    }

    // `plain` stored as the database stores it: portable streams compressed again.
    Outcome Try(Streams plain, const std::string& label, Qmx_CorrMgr::DB_MODE mode = kReadOnly) {
        for (auto& stream : plain) {
            const auto found = m_compressed.find(stream.first);
            if (found == m_compressed.end()) continue;
            stream.second = stream.second == found->second.first
                                ? found->second.second
                                : Compress(stream.second, m_dir / "codec");
        }
        return TryStored(plain, label, mode);
    }

    // Where a damaged 32-bit value shows: in the header (InvalidDatabaseFormat at opening),
    // in a record read at opening (CannotReadDatabase), in a pool that loads when used
    // (InvalidDatabaseFormat while walking), or in the objects left out (the walk differs and
    // the database's check fails; or refused while walking).
    enum Shows { kHeader, kRecords, kOnUse, kLeftOut };
    struct Field {
        std::string label;
        const char* stream;
        std::size_t offset;
        std::uint32_t value;
        Shows shows;
    };

    // Refusals at opening are expected in both modes.
    void ExpectShows(const Streams& plain, const std::string& label, Shows shows) {
        if (shows == kHeader || shows == kRecords) {
            for (auto mode : {kReadOnly, kReadWrite}) {
                const Outcome outcome = Try(plain, label, mode);
                EXPECT_FALSE(outcome.opened) << label;
                EXPECT_THAT(outcome.refusal,
                            shows == kHeader ? InvalidFormat(Db()) : Unreadable(Db()))
                    << label;
            }
            return;
        }
        const Outcome outcome = Try(plain, label);
        EXPECT_TRUE(outcome.opened) << label;
        if (shows == kLeftOut && outcome.refusal.empty()) {
            EXPECT_NE(outcome.walk, m_goodWalk) << label;
            EXPECT_THAT(outcome.walk, ::testing::EndsWith("\ninvalid\n")) << label;
        } else {
            EXPECT_THAT(outcome.refusal, InvalidFormat(Db())) << label;
        }
    }
    void ExpectShows(const Field& f) {
        ExpectShows(With(f.stream, f.offset, f.value), f.label, f.shows);
    }

    Streams With(const std::string& name, std::size_t offset, std::uint32_t value) const {
        Streams plain = m_good;
        Put32(StreamOf(plain, name), offset, value);
        return plain;
    }

    // "containers" parsed, changed by `change` and written back in the same order.
    Streams WithContainers(const std::function<void(Records&)>& change) const {
        Streams plain = m_good;
        std::vector<std::uint32_t> order;
        Records records = ParseContainers(StreamOf(plain, "containers"), order);
        change(records);
        StreamOf(plain, "containers") = FormatContainers(records, order);
        return plain;
    }

    // With the records' index made again for "containers" as it now is, as a writer that
    // keeps its index right would: the records are built when reached, and their damage
    // must show there, in both modes (a commit reaches every record).
    void ExpectRefusedWhenReached(Streams plain, const std::string& label) {
        std::vector<std::uint32_t> order;
        const std::string& stream = StreamOf(plain, "containers");
        const Records records = ParseContainers(stream, order);
        std::string index = U32(1) + U32(stream.size()) + U32(order.size());
        index += U32(Qmx_CorrIndexBytes::Fnv1a(index)) + U32(0);
        std::uint32_t end = 0;
        for (std::uint32_t id : order)
            index += U32(end += FormatContainers(records, {id}).size());
        Qmx_CorrIndexBytes::AppendUINT64(index, Qmx_CorrIndexBytes::Hash64(stream.data(),
                                                                           stream.size(),
                                                                           index.data(),
                                                                           index.size()));
        plain.emplace_back("containers_Offsets", index);
        std::sort(plain.begin(), plain.end());
        for (auto mode : {kReadOnly, kReadWrite})
            EXPECT_THAT(Try(plain, label + ", indexed", mode).refusal, Unreadable(Db())) << label;
    }

    // The table ordinal of the container with `id`: the position of its record, from 1.
    std::uint32_t Ordinal(std::uint32_t id) const {
        return static_cast<std::uint32_t>(std::find(m_order.begin(), m_order.end(), id) -
                                          m_order.begin() + 1);
    }

    // Offset in its pool stream of the record of `handle` (records of 28 bytes, 128 a pool).
    static std::size_t RecordOffset(std::uint32_t handle) {
        return 12 + (handle / 128 - 1) * (28 * 128 + 20) + 20 + (handle % 128) * 28;
    }

    TempDir m_dir;
    ScopedTmpdir m_tmp{m_dir / "tmp"};
    Streams m_stored;
    Streams m_indexed;  // as committed, with the index of the names
    Streams m_good;    // the same with portable streams decompressed
    // The portable streams by name: plain and stored bytes.
    std::map<std::string, std::pair<std::string, std::string>> m_compressed;
    std::string m_goodWalk;
    std::string m_case;
    std::uint32_t m_handleA = 0, m_handleX = 0, m_handleFanOut = 0;
    std::vector<std::uint32_t> m_ids;    // of /, /src/, /src/sub/, /dst/, /dst/sub/
    std::vector<std::uint32_t> m_order;  // container ids in record order
};

// Offsets in "info": identifier (4 + 16 bytes), format version, N, M, the five record
// versions, top ordinal, next container id.
constexpr std::size_t kVersion = 20, kTableN = 24, kTableM = 28, kRecordVersions = 32, kTop = 52;

// Table sizes the streams cannot hold fail before any table is allocated (the sanitizer build
// aborts on a huge allocation); one record more or fewer than the stream holds, too. The
// record versions are checked by the readers: containers and implicit relationships at
// opening, items and explicit relationships when their pools load.
TEST_F(ArchiveCorruption, InfoThatDisagreesWithTheStreamsIsRefused) {
    ASSERT_EQ(Get32(StreamOf(m_good, "info"), kTableN), 6u);
    ASSERT_EQ(Get32(StreamOf(m_good, "info"), kTableM), 3u);
    std::vector<Field> fields = {{"identifier", "info", 4, 0x78787878, kHeader},
                                 {"version 0", "info", kVersion, 0, kHeader},
                                 {"version 2", "info", kVersion, 2, kHeader},
                                 {"N huge", "info", kTableN, 0xFFFFFFFF, kHeader},
                                 {"N 0", "info", kTableN, 0, kHeader},
                                 {"N 1", "info", kTableN, 1, kHeader},
                                 {"M huge", "info", kTableM, 0xFFFFFFFF, kHeader},
                                 {"M 0", "info", kTableM, 0, kHeader},
                                 {"N + 1", "info", kTableN, 7, kRecords},
                                 {"M + 1", "info", kTableM, 4, kRecords},
                                 {"M - 1", "info", kTableM, 2, kRecords},
                                 {"top 0", "info", kTop, 0, kHeader},
                                 {"top N", "info", kTop, 6, kHeader},
                                 {"top /src/", "info", kTop, Ordinal(m_ids[1]), kRecords}};
    const char* kinds[] = {"container", "item", "explicit", "implicit", "object data"};
    const std::uint32_t needed[] = {1, 2, 1, 1, 1};
    for (unsigned kind = 0; kind < 5; ++kind) {
        for (std::uint32_t wrong : {0u, needed[kind] + 1})
            fields.push_back({std::string(kinds[kind]) + " version " + std::to_string(wrong),
                              "info", kRecordVersions + 4 * kind, wrong,
                              kind == 1 || kind == 2 ? kOnUse : kRecords});
    }
    for (const Field& f : fields) ExpectShows(f);
    // One container fewer: refused by whichever record first names the last one.
    EXPECT_FALSE(Try(With("info", kTableN, 5), "N - 1").opened);
}

// Without the string table every name would read as empty; without a pool stream its
// free-pool stream lists pools that are not there; without an overflow stream the lists that
// records count are missing.
TEST_F(ArchiveCorruption, MissingStreamsAreRefusedOrLeaveTheirObjectsOut) {
    const std::string itemPools = "Qmx_CorrManagedItemMgr", relPools = "Qmx_CorrManagedExpRelMgr";
    const std::pair<std::vector<std::string>, Shows> cases[] = {
        {{"info"}, kHeader},
        {{"containers"}, kRecords},
        {{"irels"}, kRecords},
        {{"Container_Items_2"}, kRecords},
        {{"Qmx_CorrNameRepo_Basic"}, kRecords},
        {{"item_rel_overflow"}, kOnUse},
        {{itemPools}, kHeader},
        {{relPools}, kHeader},
        {{itemPools, itemPools + "_Data"}, kOnUse},
        {{relPools, relPools + "_Data"}, kLeftOut}};
    for (const auto& c : cases) {
        Streams plain = m_good;
        std::string label = "without";
        for (const std::string& name : c.first) {
            Remove(plain, name);
            label += " " + name;
        }
        ExpectShows(plain, label, c.second);
    }
}

TEST_F(ArchiveCorruption, DanglingOrSharedContainerReferencesAreRefused) {
    const std::uint32_t top = m_ids[0], src = m_ids[1], srcSub = m_ids[2], dst = m_ids[3];
    const std::vector<std::pair<const char*, std::function<void(Records&)>>> cases = {
        {"parent beyond the table", [&](Records& r) { r[src].parent = 99; }},
        {"child beyond the table", [&](Records& r) { r[src].children.push_back(6); }},
        {"child listed twice", [&](Records& r) { r[src].children.push_back(r[src].children[0]); }},
        {"child of two parents",
         [&](Records& r) { r[dst].children.push_back(r[src].children[0]); }},
        {"child naming another parent", [&](Records& r) { r[srcSub].parent = Ordinal(dst); }},
        {"own child", [&](Records& r) { r[dst].children.push_back(Ordinal(dst)); }},
        {"cycle beside the tree",
         [&](Records& r) {
             // /src/ and /src/sub/ hold each other, and the top container lets /src/ go.
             r[src].parent = Ordinal(srcSub);
             r[srcSub].children.push_back(Ordinal(src));
             auto& list = r[top].children;
             list.erase(std::find(list.begin(), list.end(), Ordinal(src)));
         }},
        {"implicit relationship at a container that is not its source",
         [&](Records& r) { std::swap(r[dst].outgoing, r[src].outgoing); }},
        {"implicit relationship beyond the table", [&](Records& r) { r[src].incoming = {3}; }},
        {"implicit relationship listed twice",
         [&](Records& r) { r[src].outgoing.push_back(r[src].outgoing[0]); }},
        {"name beyond the string table", [&](Records& r) { Put32(r[dst].name, 4, 9999); }},
        // A container's id names its items stream and, through the next id in "info", the
        // streams of containers yet to be made. Two containers on one stream would read each
        // other's items, and the next commit would write one list over the other.
        {"the items stream of another container",
         [&](Records& r) { r[src].itemsStream = r[top].itemsStream; }},
        {"the id and items stream of another container", [&](Records& r) {
             r[src].id = r[dst].id;
             r[src].itemsStream = r[dst].itemsStream;
         }}};
    for (const auto& c : cases) {
        ExpectShows(WithContainers(c.second), c.first, kRecords);
        ExpectRefusedWhenReached(WithContainers(c.second), c.first);
    }
    ExpectShows(With("info", kTop + 4, dst), "a next container id already in use", kRecords);
}

// Ordinals and handles that name nothing, or the wrong thing. Records read at opening are
// refused there; damage inside the pools shows when a pool loads: the record is refused, or
// the object a handle names is left out; never a null.
TEST_F(ArchiveCorruption, DanglingReferencesAreRefusedOrLeftOut) {
    const std::size_t fanOut = RecordOffset(m_handleFanOut), a = RecordOffset(m_handleA),
                      x = RecordOffset(m_handleX);
    const std::uint32_t freeSlot = m_handleA + 3;  // after a, b and c
    const char* const rels = "Qmx_CorrManagedExpRelMgr";
    const char* const items = "Qmx_CorrManagedItemMgr";
    const char* const listed = "Container_Items_1";
    // The first record of "irels": data index, source and destination ordinals.
    const Field fields[] = {
        {"implicit data beyond the table", "irels", 0, 99, kRecords},
        {"implicit source beyond the table", "irels", 4, 99, kRecords},
        {"no implicit source", "irels", 4, 0, kRecords},
        {"implicit destination beyond the table", "irels", 8, 0xFFFFFFFF, kRecords},
        {"no implicit destination", "irels", 8, 0, kRecords},
        {"source beyond the pools", rels, fanOut + 8, 128000, kLeftOut},
        {"source in a free slot", rels, fanOut + 8, freeSlot, kLeftOut},
        {"source below the first pool", rels, fanOut + 8, 5, kOnUse},
        {"relationship data beyond the table", rels, fanOut, 9999, kOnUse},
        {"item data beyond the table", items, a, 9999, kOnUse},
        {"item name beyond the string table", items, x + 8, 9999, kOnUse},
        {"outgoing count beyond the overflow list", items, a + 20, 3, kOnUse},
        {"incoming relationship beyond the pools", items, x + 16, 128000, kLeftOut},
        {"listed item beyond the pools", listed, 4, 128000, kOnUse},
        {"listed item in a free slot", listed, 4, freeSlot, kOnUse},
        {"listed item of another container", listed, 4, m_handleX, kOnUse},
        {"listed item twice", listed, 8, m_handleA, kOnUse},
        {"pool count beyond the stream", items, 8, 0x01000000, kHeader},
        {"pool record size", rels, 4, 28 * 128 + 24, kHeader},
        {"free pool beyond the pools", "Qmx_CorrManagedExpRelMgr_Data", 16, 999, kHeader}};
    for (const Field& f : fields) ExpectShows(f);
}

// A stored property tag that is neither an integer nor a string is damage like any other.
TEST_F(ArchiveCorruption, PropertyTagsOfNeitherTypeAreRefused) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"shared_item_data", "kind"}, {"shared_rel_data", "weight"}, {"containers", "origin"}};
    for (const auto& c : cases) {
        Streams plain = m_good;
        std::string& bytes = StreamOf(plain, c.first);
        Put32(bytes, bytes.find(c.second) + std::strlen(c.second), 2);
        ExpectShows(plain, c.second, c.first == std::string("containers") ? kRecords : kHeader);
    }
}

// Each stream in turn: with spare bytes after its last record, cut, or with bytes flipped.
// Every record is consumed exactly: bytes after the last one mean that a count or a length
// was damaged and part of the graph would silently be missing. Pool streams are the exception:
// a pool removed from the end leaves its stale record behind, which no reader looks at. Every
// stream is read to its end, so each cut (to nothing, one byte, a third, a half, all but one
// byte) is refused. A flip (fixed seed, ten a stream) is refused or opens whole.
TEST_F(ArchiveCorruption, DamagedStreamsAreRefusedOrOpenWhole) {
    const unsigned kSeed = 20240601;
    std::mt19937 random(kSeed);
    for (const auto& stream : m_good) {
        if (stream.first != "Qmx_CorrManagedItemMgr" &&
            stream.first != "Qmx_CorrManagedExpRelMgr") {
            Streams plain = m_good;
            StreamOf(plain, stream.first) += std::string(4, '\0');
            EXPECT_NE(Try(plain, stream.first + " with spare bytes").refusal, "") << stream.first;
        }
        const std::size_t size = stream.second.size();
        for (std::size_t cut : std::set<std::size_t>{0, 1, size / 3, size / 2, size - 1}) {
            if (cut >= size) continue;
            Streams plain = m_good;
            StreamOf(plain, stream.first).resize(cut);
            const std::string label = stream.first + " cut at " + std::to_string(cut);
            const Outcome outcome = Try(plain, label, cut == size / 2 ? kReadWrite : kReadOnly);
            EXPECT_NE(outcome.refusal, "") << label;
        }
        std::uniform_int_distribution<std::size_t> position(0, size - 1);
        std::uniform_int_distribution<int> mask(1, 255);
        for (int flip = 0; flip < 10; ++flip) {
            Streams plain = m_good;
            const std::size_t at = position(random);
            StreamOf(plain, stream.first)[at] ^= static_cast<char>(mask(random));
            Try(plain,
                stream.first + " flipped at " + std::to_string(at) + ", seed " +
                    std::to_string(kSeed),
                flip % 5 == 0 ? kReadWrite : kReadOnly);
        }
    }
}

// A zstd frame proves itself whole (its checksum) only at its end: a reader that stops after
// its last record must still see the frame through. A damaged frame is refused even where
// the bytes a reader wants came out whole; only a change that decodes to the same bytes (a
// window size) may open.
TEST_F(ArchiveCorruption, DamagedCompressedStreamsAreRefused) {
    for (const auto& portable : m_compressed) {
        const std::string& stored = portable.second.second;
        std::vector<std::pair<std::string, std::string>> damaged;
        for (std::size_t cut : {stored.size() / 2, stored.size() - 4, stored.size() - 1})
            damaged.emplace_back("cut at " + std::to_string(cut), stored.substr(0, cut));
        // Every byte of the header and of the last block's end, every third between.
        for (std::size_t at = 0; at < stored.size();
             at += at < 6 || at + 9 > stored.size() ? 1 : 3) {
            damaged.emplace_back("flipped at " + std::to_string(at), stored);
            damaged.back().second[at] ^= 0x01;
        }
        for (const auto& d : damaged) {
            Streams streams = m_stored;
            StreamOf(streams, portable.first) = d.second;
            const Outcome outcome = TryStored(streams, portable.first + " " + d.first);
            bool same = false;
            try {
                same = Decompress(d.second, m_dir / "codec") == portable.second.first;
            } catch (const Vesk::IOException&) {
            }
            if (same) {
                EXPECT_EQ(outcome.walk, m_goodWalk) << m_case;
            } else {
                EXPECT_NE(outcome.refusal, "") << m_case;
            }
        }
    }
}

// A refusal says what is wrong as well as which file: the damage each reader meets first,
// named in the reason. A case gives a whole file, or streams stored as the database would.
// (A bad magic's reason: corrdb_test and corrdb_io_test.)
TEST_F(ArchiveCorruption, RefusalsSayWhatIsWrong) {
    const std::string file = qmxtest::PackCpd(m_stored);
    const std::string cut = file.substr(0, file.size() - 7);
    Streams shortPools = m_good;
    StreamOf(shortPools, "Qmx_CorrManagedItemMgr").resize(100);
    Streams missing = m_good;
    Remove(missing, "containers");
    const struct {
        const char* label;
        std::string file;
        Streams plain;
        std::string reason;
    } cases[] = {
        {"file cut short",
         cut,
         {},
         "the file ends at byte " + std::to_string(cut.size()) + " of " +
             std::to_string(file.size())},
        {"unknown version", "", With("info", kVersion, 9),
         "stream 'info' has format version 9, this library reads 1"},
        {"count beyond the stream", "", With("info", kTableN, 0x40000000),
         "stream 'containers' holds "},
        {"pools cut short", "", shortPools, "stream 'Qmx_CorrManagedItemMgr' has 88 bytes left"},
        {"missing stream", "", missing, "stream 'containers' is missing"},
    };
    for (const auto& c : cases) {
        m_case = c.label;
        if (!c.file.empty()) WriteFileBytes(Db(), c.file);
        const Outcome outcome = c.file.empty() ? Try(c.plain, c.label) : OpenAndWalk(kReadOnly);
        EXPECT_THAT(outcome.refusal,
                    ::testing::AnyOf(InvalidFormat(Db(), c.reason), Unreadable(Db(), c.reason)))
            << c.label;
    }
}

}  // namespace

// An index is trusted only while it describes the stream it stands for: damaged, cut or
// stale, it is passed over and the stream answers; a name table damaged behind a whole index
// is refused once something needs it whole (a new name).
TEST_F(ArchiveCorruption, IndexesAnswerOnlyForTheStreamsTheyDescribe) {
    const std::string kTable = "Qmx_CorrNameRepo_Basic";
    EXPECT_EQ(TryStored(m_indexed, "indexed").walk, m_goodWalk);
    for (const auto& stream : m_indexed) {
        if (!IsIndex(stream)) continue;
        const std::string& index = stream.second;
        std::vector<std::pair<std::string, std::string>> damaged;
        for (std::size_t cut : {std::size_t{0}, std::size_t{5}, index.size() / 2, index.size() - 1})
            damaged.emplace_back(" cut at " + std::to_string(cut), index.substr(0, cut));
        for (std::size_t at = 0; at < index.size(); at += at < 48 ? 1 : 5) {
            damaged.emplace_back(" flipped at " + std::to_string(at), index);
            damaged.back().second[at] ^= 0x10;
        }
        for (const auto& d : damaged) {
            Streams streams = m_indexed;
            StreamOf(streams, stream.first) = d.second;
            EXPECT_EQ(TryStored(streams, stream.first + d.first).walk, m_goodWalk) << m_case;
        }
    }

    Streams stale = m_indexed;
    std::string table = m_compressed.at(kTable).first;
    table.replace(table.find("b.out"), 5, "b.oux");
    StreamOf(stale, kTable) = Compress(table, m_dir / "codec");
    const std::string walk = TryStored(stale, "stale index").walk;
    EXPECT_NE(walk.find("b.oux"), std::string::npos) << walk;
    EXPECT_EQ(walk.find("b.out"), std::string::npos) << walk;

    Streams behind = m_indexed;
    std::string& stored = StreamOf(behind, kTable);
    stored[stored.size() / 2] ^= 0x01;
    EXPECT_EQ(TryStored(behind, "table damaged behind its index").walk, m_goodWalk);
    EXPECT_THAT(TryStored(behind, "table damaged, written", kReadWrite).refusal,
                InvalidFormat(Db()));
}
