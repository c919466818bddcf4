// The corrdb executable as a user runs it: the output of each command on known graphs, the
// searches against the library's own answers, and errors that must leave files alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Qmx_CorrAlgo.h"
#include "Qmx_CorrMgr.h"
#include "RunCorrdb.h"
#include "TempDir.h"
#include "TreeBuilder.h"
#include "Vesk_File.h"
#include "Vesk_Stream.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

template <class Items>
std::vector<std::string> Names(const Items& items) {
    return qmxtest::AbsoluteNamesOf(items);
}

class CorrdbTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_dir / name; }

    // /a/ {x, y, u/x, v/x}, /a/u/ {x}, /a/v/, /b/ {z}, /c/ {w}, /d/ {z_p}:
    // z from x and y, w from z and from y, and /d/ maps to /b/ by dropping "_p".
    std::string BuildSmallGraph(const std::string& name) const {
        const std::string path = Path(name);
        Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
        Qmx_CorrContainer* top = mgr.GetTopContainer();
        Qmx_CorrContainer* a = top->CreateContainer("a");
        Qmx_CorrContainer* b = top->CreateContainer("b");
        Qmx_CorrContainer* d = top->CreateContainer("d");
        a->SetProperty_String("team", "co\"re", nullptr);
        Qmx_CorrItem* x = a->CreateItem("x");
        Qmx_CorrItem* y = a->CreateItem("y");
        x->SetProperty_INT32("width", 8, nullptr);
        a->CreateItem("u/x");
        a->CreateItem("v/x");
        a->CreateContainer("u")->CreateItem("x");
        a->CreateContainer("v");
        Qmx_CorrItem* z = b->CreateItem("z");
        Qmx_CorrItem* w = top->CreateContainer("c")->CreateItem("w");
        d->CreateItem("z_p");
        Qmx_CorrExplicitRelationship* zFrom = mgr.CreateExplicitRelationship(x, z);
        zFrom->AddSrcItem(y);
        zFrom->SetProperty_String("step", "map", nullptr);
        mgr.CreateExplicitRelationship(z, w);
        mgr.CreateExplicitRelationship(y, w);
        mgr.CreateImplicitRelationship(b, d, false, Qmx_CorrImplicitRelationship::DIR_BOTH, "_p$",
                                       "");
        mgr.Commit();
        return path;
    }

    std::string BuildDemo() const {
        const CorrdbResult built = RunCorrdb({"demo", Path("demo.cpd")});
        EXPECT_EQ(built.status, 0) << built.err;
        return Path("demo.cpd");
    }

    // Imports `input` (the line format) into `db`, expecting success.
    static void Import(const std::string& db, const std::string& input) {
        const CorrdbResult result = RunCorrdb({"import", db}, input);
        EXPECT_EQ(result.status, 0) << result.err;
    }

    // Runs `args` and expects success with nothing on stderr; gives the lines of stdout.
    std::vector<std::string> Ok(const std::vector<std::string>& args) const {
        const CorrdbResult result = RunCorrdb(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return Lines(result.out);
    }

    TempDir m_dir;
};

TEST_F(CorrdbTest, DemoBuildsDatabaseAndStatesLineageAnswers) {
    const CorrdbResult result = RunCorrdb({"demo"}, "", m_dir.Path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(
        Lines(result.out),
        ElementsAre(
            "built demo.cpd: 16 containers, 3590 items, 1028 explicit "
            "relationships, 2 implicit relationships",
            "sources of /pnr/u_core/alu/sum_reg[1]_placed beneath /rtl/:",
            "  /rtl/u_core/alu/op_a[1]", "  /rtl/u_core/alu/op_b[1]", "  /rtl/u_core/alu/carry_in",
            "immediate sources of /syn/u_core/alu/sum_reg[1]:", "  /rtl/u_core/alu/op_a[1]",
            "  /rtl/u_core/alu/op_b[1]", "  /syn/u_core/alu/carry_chain",
            "sources of /pnr/u_core/ctrl/en_net in /rtl/u_core/ctrl/:", "  /rtl/u_core/ctrl/en",
            "derived from /rtl/u_core/ctrl/en beneath /pnr/:", "  /pnr/u_core/ctrl/en_net",
            "derived from /rtl/u_core/alu/op_a[1] beneath /pnr/:",
            "  /pnr/u_core/alu/sum_reg[1]_placed",
            "derived from /rtl/u_core/alu/carry_in beneath /syn/: 513 items", "validation: valid"));
    // The file is a real database: it reopens, holds the flow and only it is left behind.
    EXPECT_THAT(Vesk::File::listdir(m_dir.Path()), ElementsAre("demo.cpd"));
    EXPECT_THAT(Ok({"ls", Path("demo.cpd")}), ElementsAre("/pnr/", "/rtl/", "/syn/"));
    EXPECT_THAT(Ok({"validate", Path("demo.cpd")}),
                ElementsAre("checksums: 35 streams match", "checked 4637 objects: all valid"));
}

TEST_F(CorrdbTest, DemoRefusesAnExistingFileUnlessForced) {
    const std::string path = BuildSmallGraph("mine.cpd");
    const std::string before = ReadFileBytes(path);
    const CorrdbResult refused = RunCorrdb({"demo", path});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "corrdb: file exists: " + path + " (use --force to replace it)\n");
    EXPECT_EQ(ReadFileBytes(path), before);

    EXPECT_EQ(RunCorrdb({"demo", path, "--force"}).status, 0);
    EXPECT_THAT(Ok({"ls", path}), ElementsAre("/pnr/", "/rtl/", "/syn/"));
    EXPECT_THAT(Vesk::File::listdir(m_dir.Path()), ElementsAre("mine.cpd"));
}

TEST_F(CorrdbTest, InfoCountsGraphAndStreamsInBothForms) {
    const std::string plain = BuildSmallGraph("p.cpd");
    WriteCompressedBytes(Path("z.cpd"), ReadFileBytes(plain));
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        const std::string path = compressed ? Path("z.cpd") : plain;
        const std::vector<std::string> lines = Ok({"info", path});
        auto has = [&](const std::string& line) { EXPECT_THAT(lines, ::testing::Contains(line)); };
        has("file: " + path);
        has("bytes: " + std::to_string(Vesk::File::getsize_noopen(path)));
        has(compressed ? "compressed: yes" : "compressed: no");
        has("containers: 7");
        has("items: 8");
        has("explicit relationships: 3");
        has("implicit relationships: 1");
        has("item pools: 5");  // one per container that holds items: /a/ /a/u/ /b/ /c/ /d/
        has("explicit relationship pools: 1");
        has("archive format: 1");
        has("item record version: 2");
        has("stream: info 60");  // identifier of 16 bytes with its length, ten values
        int streams = 0;
        for (const std::string& line : lines) streams += line.rfind("stream: ", 0) == 0;
        has("streams: " + std::to_string(streams));
    }
}

// Natural order: runs of digits by value, ties by bytes.
TEST_F(CorrdbTest, LsListsContainersThenItemsAndRecursesWithR) {
    const std::string path = BuildSmallGraph("g.cpd");
    EXPECT_THAT(Ok({"ls", path}), ElementsAre("/a/", "/b/", "/c/", "/d/"));
    EXPECT_THAT(Ok({"ls", path, "/a", "-R"}),
                ElementsAre("/a/u/", "/a/u/x", "/a/v/", "/a/u/x", "/a/v/x", "/a/x", "/a/y"));
    EXPECT_THAT(Ok({"ls", path, "-R"}),
                ElementsAre("/a/", "/a/u/", "/a/u/x", "/a/v/", "/a/u/x", "/a/v/x", "/a/x", "/a/y",
                            "/b/", "/b/z", "/c/", "/c/w", "/d/", "/d/z_p"));
    EXPECT_THAT(Ok({"ls", path, "/b/z"}), ElementsAre("/b/z"));
    const std::string numbered = Path("numbered.cpd");
    Import(numbered,
           "container /n/u10\ncontainer /n/u9\nitem /n/ op[100]\nitem /n/ op[10]\n"
           "item /n/ op[2]\nitem /n/ op[02]\nitem /n/ op[1]x\nitem /n/ op[1]\n"
           "item /n/ b\nitem /n/ a\n");
    EXPECT_THAT(Ok({"ls", numbered, "/n/"}),
                ElementsAre("/n/u9/", "/n/u10/", "/n/a", "/n/b", "/n/op[1]", "/n/op[1]x",
                            "/n/op[02]", "/n/op[2]", "/n/op[10]", "/n/op[100]"));
}

// An item named like a container of the same parent: show and ls take the container unless
// told --item; sources takes the item.
TEST_F(CorrdbTest, AnItemNamedLikeAContainerIsReachedWithItem) {
    const std::string db = Path("bld.cpd");
    Import(db,
           "container /bld/lib/install\nitem /bld/lib/install/ f\nitem /bld/lib/ install\n"
           "rel /bld/lib/install/f -> /bld/lib/install\n");
    EXPECT_EQ(Ok({"show", db, "/bld/lib/install"}).at(0), "container /bld/lib/install/");
    EXPECT_EQ(Ok({"show", db, "/bld/lib/install", "--item"}).at(0), "item /bld/lib/install");
    EXPECT_THAT(Ok({"ls", db, "/bld/lib/install", "--item"}), ElementsAre("/bld/lib/install"));
    EXPECT_THAT(Ok({"ls", db, "/bld/lib/install"}), ElementsAre("/bld/lib/install/f"));
    EXPECT_THAT(Ok({"sources", db, "/bld/lib/install", "--immediate"}),
                ElementsAre("/bld/lib/install/f"));
}

TEST_F(CorrdbTest, ShowPrintsPropertiesAndTheOtherEndsOfTheLongestPrefix) {
    const std::string path = BuildSmallGraph("g.cpd");
    EXPECT_THAT(Ok({"show", path, "/b/z"}),
                ElementsAre("item /b/z", "parent /b/", "incoming relationship", "  from /a/x",
                            "  from /a/y", "  property step = \"map\"", "outgoing relationship",
                            "  to /c/w"));
    EXPECT_THAT(
        Ok({"show", path, "/a/x"}),
        ElementsAre("item /a/x", "parent /a/", "property width = 8", "outgoing relationship",
                    "  from /a/y", "  to /b/z", "  property step = \"map\""));
    EXPECT_THAT(Ok({"show", path, "/a"}),
                ElementsAre("container /a/", "parent /", "property team = \"co\\\"re\"",
                            "containers 2", "items 4"));
    EXPECT_THAT(Ok({"show", path, "/d/"}),
                ElementsAre("container /d/", "parent /", "containers 0", "items 1",
                            "implicit in /b/ SRC <-> DST /d/ transform \"_p$\" to \"\""));
    // "/a/u/x" is both item "x" of /a/u/ and item "u/x" of /a/: the deeper container wins.
    EXPECT_THAT(Ok({"show", path, "/a/u/x"}), ElementsAre("item /a/u/x", "parent /a/u/"));
    // /a/v/ exists but holds no "x", so the name falls back to item "v/x" of /a/.
    EXPECT_THAT(Ok({"show", path, "/a/v/x"}), ElementsAre("item /a/v/x", "parent /a/"));
}

// A name with a blank, a tab and a newline stays one record in every form, escaped as each
// form escapes; json and tsv carry what text shows another way (the kind, the key).
TEST_F(CorrdbTest, RecordsKeepOneLineInTextJsonAndTsv) {
    const std::string db = Path("odd.cpd");
    Import(db,
           "container /m/\nitem /n/ \"a b\\tc\\nd\"\nitem /n/ e\nrel /n/e -> \"/n/a b\\tc\\nd\"\n");
    const std::string odd = "/n/a b\tc\nd";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"ls", db, "/n/"}, {"\"/n/a b\\x09c\\x0ad\"", "/n/e"}},
        {{"ls", db, "/n/", "--format", "tsv"},
         {"name\tkind", "/n/a b\\tc\\nd\titem", "/n/e\titem"}},
        {{"ls", db, "--format", "json", "/n/"},
         {"[", "  {\"name\": \"/n/a b\\tc\\nd\", \"kind\": \"item\"},",
          "  {\"name\": \"/n/e\", \"kind\": \"item\"}", "]"}},
        {{"ls", db, "/m/", "--format", "json", "-R"}, {"[]"}},
        {{"show", db, "/n/e", "--format", "tsv"},
         {"key\tvalue", "item\t/n/e", "parent\t/n/", "outgoing.0.name\t",
          "outgoing.0.to.0\t/n/a b\\tc\\nd"}},
        {{"show", db, odd},
         {"item \"/n/a b\\x09c\\x0ad\"", "parent /n/", "incoming relationship", "  from /n/e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.at(1));
        EXPECT_THAT(Ok(c.args), ElementsAreArray(c.lines));
    }
    const std::vector<std::string> json = Ok({"show", db, "/n/", "--format", "json"});
    EXPECT_THAT(json, Contains("  \"items\": 2,"));
    EXPECT_THAT(Ok({"info", db, "--format", "json"}), Contains("  \"items\": 2,"));
    EXPECT_EQ(RunCorrdb({"ls", db, "--format", "xml"}).status, 2);
}

// The container at an absolute name, walked from the top without the tool's resolution.
const Qmx_CorrContainer* Walk(const Qmx_CorrMgr& mgr, const std::string& path) {
    const Qmx_CorrContainer* container = mgr.GetTopContainer();
    std::size_t start = 1;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        container = container->GetContainer(path.substr(start, slash - start));
    return container;
}

TEST_F(CorrdbTest, SearchesPrintExactlyTheLibraryAnswersInOrder) {
    const std::string demo = BuildDemo();
    const std::string small = BuildSmallGraph("g.cpd");
    struct Query {
        std::string file, parent, item, option, container;
    };
    const std::vector<Query> queries = {
        {small, "/c/", "w", "--beneath", "/"},
        {small, "/c/", "w", "--in", "/a/"},
        {small, "/c/", "w", "--immediate", ""},
        {small, "/d/", "z_p", "--beneath", "/a/"},
        {small, "/a/", "y", "derived", "/"},
        {demo, "/pnr/u_core/alu/", "sum_reg[5]_placed", "--beneath", "/"},
        {demo, "/pnr/u_core/ctrl/", "en_net", "--beneath", "/"},
        {demo, "/syn/u_core/alu/", "sum_reg[0]", "--immediate", ""},
        {demo, "/syn/", "u_core/alu/carry_chain", "--in", "/rtl/u_core/alu/"},
        {demo, "/rtl/u_core/alu/", "carry_in", "derived", "/"},
        {demo, "/rtl/u_core/ctrl/", "en", "derived", "/syn/"},
    };
    for (const Query& q : queries) {
        SCOPED_TRACE(q.parent + q.item + " " + q.option + " " + q.container);
        std::vector<std::string> expected;
        {
            const Qmx_CorrMgr mgr(q.file, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
            const Qmx_CorrItem* item = Walk(mgr, q.parent)->GetItem(q.item);
            ASSERT_NE(item, nullptr);
            const Qmx_CorrContainer* in = q.container.empty() ? nullptr : Walk(mgr, q.container);
            if (q.option == "--immediate")
                expected = Names(Qmx_CorrAlgo::GetImmediateSources(item));
            else if (q.option == "--in")
                expected = Names(Qmx_CorrAlgo::FindSourcesInContainer(item, in));
            else if (q.option == "--beneath")
                expected = Names(Qmx_CorrAlgo::FindSourcesBeneathContainer(item, in));
            else
                expected = Names(Qmx_CorrAlgo::FindDerivedBeneathContainer(item, in));
        }
        ASSERT_FALSE(expected.empty());
        std::vector<std::string> args = {q.option == "derived" ? "derived" : "sources", q.file,
                                         q.parent + q.item};
        if (q.option == "derived") args.push_back("--beneath");
        if (q.option != "derived") args.push_back(q.option);
        if (!q.container.empty()) args.push_back(q.container);
        EXPECT_THAT(Ok(args), ElementsAreArray(expected));
    }
}

TEST_F(CorrdbTest, ValidateChecksEveryObjectAndDumpPrintsTheDatabase) {
    const std::string path = BuildSmallGraph("g.cpd");
    // The database, 7 containers, 8 items, 3 explicit and 1 implicit relationship.
    EXPECT_THAT(Ok({"validate", path}),
                ElementsAre("checksums: 26 streams match", "checked 20 objects: all valid"));
    // Every object once, as show prints it, each container before its items and children.
    std::vector<std::vector<std::string>> records(1);
    for (const std::string& line : Ok({"dump", path})) {
        if (line.empty())
            records.emplace_back();
        else
            records.back().push_back(line);
    }
    std::vector<std::string> heads;
    for (const auto& record : records) heads.push_back(record.at(0));
    EXPECT_THAT(heads, ElementsAre("container /", "container /a/", "item /a/u/x", "item /a/v/x",
                                   "item /a/x", "item /a/y", "container /a/u/", "item /a/u/x",
                                   "container /a/v/", "container /b/", "item /b/z", "container /d/",
                                   "item /d/z_p", "container /c/", "item /c/w"));
    EXPECT_EQ(records.at(10), Ok({"show", path, "/b/z"}));
}

// Every reading command on a missing file, a damaged file and a path that is not there.
TEST_F(CorrdbTest, ErrorsAreOneLineStatusOneAndChangeNothingOnDisk) {
    const std::string good = BuildSmallGraph("good.cpd");
    const std::string garbage = Path("garbage.cpd");
    WriteFileBytes(garbage, std::string("\x10\0\0\0OBRENT CPD", 14) + " and then garbage");
    const std::string missing = Path("missing.cpd");
    const std::string damaged = "Qmx_CorrException::InvalidDatabaseFormat. Unable to read '" +
                                garbage + "': bad magic 'OBRENT CPD and t' in the file header.";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"info", missing}, "no such file: " + missing},
        {{"ls", missing, "/a/"}, "no such file: " + missing},
        {{"validate", m_dir.Path()}, "no such file: " + m_dir.Path()},
        {{"info", garbage}, damaged},
        {{"ls", garbage}, damaged},
        {{"show", garbage, "/a/x"}, damaged},
        {{"sources", garbage, "/a/x", "--immediate"}, damaged},
        {{"derived", garbage, "/a/x", "--beneath", "/"}, damaged},
        {{"validate", garbage}, damaged},
        {{"dump", garbage}, damaged},
        {{"ls", good, "/nowhere/"}, "no such container: /nowhere/"},
        {{"ls", good, "/a/nothing"}, "no such container or item: /a/nothing"},
        {{"show", good, "/b//z"}, "no such container or item: /b//z"},
        {{"sources", good, "/b/q", "--immediate"}, "no such item: /b/q"},
        {{"sources", good, "b/z", "--immediate"}, "no such item: b/z"},
        {{"sources", good, "/a/u", "--immediate"}, "/a/u is a container, not an item"},
        {{"derived", good, "/a/", "--beneath", "/"}, "/a/ is a container, not an item"},
        {{"derived", good, "/b/z", "--beneath", "/e/"}, "no such container: /e/"},
    };
    const std::string goodBytes = ReadFileBytes(good);
    const std::string garbageBytes = ReadFileBytes(garbage);
    const auto files = Vesk::File::listdir(m_dir.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const CorrdbResult result = RunCorrdb(c.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "corrdb: " + c.err + "\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(ReadFileBytes(good), goodBytes);
        EXPECT_EQ(ReadFileBytes(garbage), garbageBytes);
        EXPECT_EQ(Vesk::File::listdir(m_dir.Path()), files);
    }
}

// Output that cannot be written (a full disk) fails the command with one line, whichever
// command printed it, export in every format included.
TEST_F(CorrdbTest, OutputThatCannotBeWrittenIsAFailure) {
    const std::string good = Path("good.cpd");
    Import(good, "item /a/x\nitem /b/y\nrel /a/x -> /b/y\n");
    const std::string err = Path("err.txt");
    std::vector<std::string> commands{"ls " + good + " / -R",
                                      "sources " + good + " /b/y --beneath /", "info " + good};
    for (const char* format : {"dot", "graphml", "json", "prov", "text"})
        commands.push_back("export " + good + " --format " + format);
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const int status = std::system(
            (std::string(CORRDB_PATH) + " " + command + " > /dev/full 2> " + err).c_str());
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(ReadFileBytes(err), "corrdb: cannot write to standard output\n");
    }
}

TEST_F(CorrdbTest, CutDatabaseIsRefusedAtEveryTestedLength) {
    const std::string good = BuildSmallGraph("good.cpd");
    const std::string bytes = ReadFileBytes(good);
    const std::string cut = Path("cut.cpd");
    for (std::size_t length = 1; length < bytes.size(); length += bytes.size() / 23 + 1) {
        SCOPED_TRACE(length);
        WriteFileBytes(cut, bytes.substr(0, length));
        const CorrdbResult result = RunCorrdb({"info", cut});
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.err, StartsWith("corrdb: Qmx_CorrException::"));
        EXPECT_EQ(Lines(result.err).size(), 1u);
        EXPECT_EQ(ReadFileBytes(cut), bytes.substr(0, length));
    }
}

// A file without checksums (written before them) shows what the records alone tell.
TEST_F(CorrdbTest, ValidateNamesTheItemsOfALostRelationship) {
    std::string bytes = qmxtest::WithoutChecksums(ReadFileBytes(BuildSmallGraph("good.cpd")));
    // The first slot bit of the first explicit-relationship pool, after its 12-byte header:
    // the relationship from x and y to z is gone while the three items still list it.
    const std::size_t pool = qmxtest::StreamOffset(bytes, "Qmx_CorrManagedExpRelMgr");
    ASSERT_NE(pool, std::string::npos);
    bytes[pool + 12] = static_cast<char>(bytes[pool + 12] ^ 0x01);
    const std::string damaged = Path("damaged.cpd");
    WriteFileBytes(damaged, bytes);
    const CorrdbResult result = RunCorrdb({"validate", damaged});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(Lines(result.out),
                ElementsAre("checksums: none", "invalid item /a/x", "invalid item /a/y",
                            "invalid item /b/z", "checked 19 objects: 3 invalid"));
    EXPECT_NE(result.err, "");  // the library's reasons
    EXPECT_EQ(ReadFileBytes(damaged), bytes);
}

// One bit flipped at a seeded place of a stream's body, 40 times: validate (quick or whole)
// names the stream and fails, import refuses to carry the damage on, and the file keeps its
// bytes. A file without checksums validates by its records and gets them at its next commit;
// one changed by a writer that does not know the checksums (here a stream four bytes longer,
// the directory in another order) has stale ones, which are not used.
TEST_F(CorrdbTest, ChecksumsFindBitRotAndOlderOrForeignFilesStillWork) {
    const std::string good = ReadFileBytes(BuildDemo());
    const qmxtest::Streams streams = qmxtest::UnpackCpd(good);
    const std::size_t bodies = good.size() - [&] {
        std::size_t total = 0;
        for (const auto& stream : streams) total += stream.second.size();
        return total;
    }();
    const std::size_t record = good.size() - streams.back().second.size();
    const std::string damaged = Path("damaged.cpd");
    std::mt19937 random(20261208);
    std::uniform_int_distribution<std::size_t> anyBit(8 * bodies, 8 * record - 1);
    for (int trial = 0; trial < 40; ++trial) {
        const std::size_t bit = anyBit(random);
        SCOPED_TRACE("bit " + std::to_string(bit));
        std::string bytes = good;
        bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
        WriteFileBytes(damaged, bytes);
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"validate", damaged}, {"validate", damaged, "--quick"}}) {
            const CorrdbResult result = RunCorrdb(args);
            EXPECT_EQ(result.status, 1);
            EXPECT_THAT(result.out, HasSubstr("damaged stream "));
        }
        const CorrdbResult import = RunCorrdb({"import", damaged}, "item /rtl/ new\n");
        EXPECT_EQ(import.status, 1);
        EXPECT_THAT(import.err, HasSubstr("does not match its checksum"));
        EXPECT_EQ(ReadFileBytes(damaged), bytes);
    }

    const std::string older = Path("older.cpd");
    WriteFileBytes(older, qmxtest::WithoutChecksums(good));
    EXPECT_THAT(Ok({"validate", older}),
                ElementsAre("checksums: none", "checked 4637 objects: all valid"));
    EXPECT_THAT(Ok({"validate", older, "--quick"}), ElementsAre("checksums: none"));
    EXPECT_THAT(Ok({"info", older}), Contains("checksums: none"));
    Import(older, "item /rtl/ new\n");
    EXPECT_THAT(Ok({"info", older}), Contains("checksums: yes"));

    qmxtest::Streams foreign = streams;
    for (auto& stream : foreign) {
        if (stream.first == "shared_rel_data") stream.second += std::string(4, '\0');
    }
    std::rotate(foreign.begin(), foreign.begin() + 1, foreign.end());
    const std::string changed = Path("foreign.cpd");
    WriteFileBytes(changed, qmxtest::PackCpd(foreign));
    EXPECT_THAT(Ok({"info", changed}), Contains("checksums: stale"));
    EXPECT_THAT(Ok({"validate", changed, "--quick"}), ElementsAre(StartsWith("checksums: stale")));
}

TEST_F(CorrdbTest, UsageErrorsExitTwoWithTheUsage) {
    const std::string good = BuildSmallGraph("good.cpd");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frob"},
        {"help", "frob"},
        {"info"},
        {"info", good, good},
        {"ls", good, "/", "-x"},
        {"show", good},
        {"sources", good},
        {"sources", good, "/b/z", "--in", "/a/", "--immediate"},
        {"sources", good, "/b/z", "--beneath"},
        {"sources", good, "/b/z", "--depth", "two"},
        {"derived", good, "/b/z", "--immediate", "--depth", "2"},
        {"path", good, "/a/x"},
        {"path", good, "/a/x", "/b/z", "--max", "3"},
        {"stats", good, "--top", "-1"},
        {"diff", good},
        {"validate"},
        {"dump", good, "--all"},
        {"demo", Path("one.cpd"), Path("two.cpd")},
    };
    const std::string goodBytes = ReadFileBytes(good);
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? "(none)" : args[0] + " " + std::to_string(args.size()));
        const CorrdbResult result = RunCorrdb(args);
        EXPECT_EQ(result.status, 2);
        const std::string command =
            args.empty() || args[0] == "frob" || args[0] == "help" ? "" : args[0] + " ";
        EXPECT_THAT(Lines(result.err),
                    ElementsAre(StartsWith("corrdb: "),
                                "Try 'corrdb " + command + "--help' for more information."));
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(ReadFileBytes(good), goodBytes);
    EXPECT_THAT(Vesk::File::listdir(m_dir.Path()), ElementsAre("good.cpd"));
}

TEST_F(CorrdbTest, HelpListsEveryCommandAndEachCommandAnswersHelp) {
    const CorrdbResult help = RunCorrdb({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(RunCorrdb({"help"}).out, help.out);
    for (const std::string command : {"demo", "info", "ls", "show", "sources", "derived", "path",
                                      "stats", "diff", "import", "export", "validate", "dump"}) {
        SCOPED_TRACE(command);
        EXPECT_THAT(help.out, HasSubstr("\n  " + command + " "));
        // --help wins over everything else on the line, so nothing runs.
        const CorrdbResult usage = RunCorrdb({command, Path("no.cpd"), "--help"});
        EXPECT_EQ(usage.status, 0);
        EXPECT_THAT(usage.out, StartsWith("usage: corrdb " + command));
        EXPECT_EQ(RunCorrdb({"help", command}).out, usage.out);
    }
    EXPECT_TRUE(Vesk::File::listdir(m_dir.Path()).empty());
    const CorrdbResult version = RunCorrdb({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_THAT(version.out, ::testing::MatchesRegex("corrdb [0-9]+\\.[0-9]+\\.[0-9]+\n"));
}

}  // namespace
