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

class CorrdbTest : public CorrdbFixture {
protected:
    // /a/ {x, y, u/x, v/x}, /a/u/ {x}, /a/v/, /b/ {z}, /c/ {w}, /d/ {z_p}:
    // z from x and y, w from z and from y, and /d/ maps to /b/ by dropping "_p".
    std::string BuildSmallGraph(const std::string& name) const {
        return Imported(
            name,
            "container /a/\ncontainer /b/\ncontainer /d/\nprop /a/ team string \"co\\\"re\"\n"
            "item /a/x\nitem /a/y\nprop /a/x width int 8\nitem /a/ u/x\nitem /a/ v/x\n"
            "item /a/u/ x\ncontainer /a/v/\nitem /b/z\nitem /c/w\nitem /d/ z_p\n"
            "rel /a/x /a/y -> /b/z\nrelprop step string map\nrel /b/z -> /c/w\nrel /a/y -> /c/w\n"
            "irel /b/ /d/ both nocreate \"_p$\" \"\"\n");
    }
};

// demo builds its file where it is run, refuses to replace one unless forced, and states the
// lineage answers of the flow it built.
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
    EXPECT_THAT(Ok({"validate", Path("demo.cpd")}),
                ElementsAre("checksums: 35 streams match", "checked 4637 objects: all valid"));
    // Replacing a file takes --force (the refusal is among the errors below).
    const std::string mine = Imported("mine.cpd", "item /a/x\n");
    Ok({"demo", mine, "--force"});
    EXPECT_THAT(Ok({"ls", mine}), ElementsAre("/pnr/", "/rtl/", "/syn/"));
    EXPECT_THAT(Vesk::File::listdir(m_dir.Path()), ElementsAre("demo.cpd", "mine.cpd"));
}

TEST_F(CorrdbTest, InfoCountsGraphAndStreamsInBothForms) {
    const std::string plain = BuildSmallGraph("p.cpd");
    WriteCompressedBytes(Path("z.cpd"), ReadFileBytes(plain));
    for (const std::string& path : {plain, Path("z.cpd")}) {
        SCOPED_TRACE(path);
        const std::vector<std::string> lines = Ok({"info", path});
        // Item pools: one per container that holds items, /a/ /a/u/ /b/ /c/ /d/; the info
        // stream: an identifier of 16 bytes with its length, ten values.
        for (const std::string& line : std::vector<std::string>{
                 "file: " + path, "bytes: " + std::to_string(Vesk::File::getsize_noopen(path)),
                 path == plain ? "compressed: no" : "compressed: yes", "containers: 7", "items: 8",
                 "explicit relationships: 3", "implicit relationships: 1", "item pools: 5",
                 "explicit relationship pools: 1", "archive format: 1", "item record version: 2",
                 "stream: info 60"})
            EXPECT_THAT(lines, Contains(line));
        const auto streams = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("stream: ", 0) == 0;
        });
        EXPECT_THAT(lines, Contains("streams: " + std::to_string(streams)));
    }
    // An emptied pool keeps its old record until it is reused: none of it counts.
    {
        Qmx_CorrMgr mgr(plain, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
        qmxtest::DirAt(mgr.GetTopContainer(), "a/u")->DeleteItems(0);
        mgr.Commit();
    }
    EXPECT_THAT(Ok({"info", plain}), Contains("items: 7"));
}

// What ls and show print of each object: ls lists containers then items, in natural order
// (runs of digits by value, ties by bytes); show the properties and the other ends of each
// relationship. A name holding "/" is taken by the deepest container that holds the rest; an
// item named like a container of the same parent needs --item for show and ls, not for sources.
TEST_F(CorrdbTest, LsAndShowPrintEachObjectAsOneRecordInEachForm) {
    const std::string g = BuildSmallGraph("g.cpd");
    const std::string n =
        Imported("n.cpd",
                 "container /n/u10\ncontainer /n/u9\nitem /n/ op[100]\nitem /n/ op[10]\n"
                 "item /n/ op[2]\nitem /n/ op[02]\nitem /n/ op[1]x\nitem /n/ op[1]\nitem /n/ b\n"
                 "item /n/ a\ncontainer /bld/lib/install\nitem /bld/lib/install/ f\n"
                 "item /bld/lib/ install\nrel /bld/lib/install/f -> /bld/lib/install\n");
    // A name with a blank, a tab and a newline stays one record in every form, escaped as each
    // form escapes; json and tsv carry what text shows another way (the kind, the key).
    const std::string odd = Imported(
        "odd.cpd",
        "container /m/\nitem /n/ \"a b\\tc\\nd\"\nitem /n/ e\nrel /n/e -> \"/n/a b\\tc\\nd\"\n");
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"ls", g}, {"/a/", "/b/", "/c/", "/d/"}},
        {{"ls", g, "-R"},
         {"/a/", "/a/u/", "/a/u/x", "/a/v/", "/a/u/x", "/a/v/x", "/a/x", "/a/y", "/b/", "/b/z",
          "/c/", "/c/w", "/d/", "/d/z_p"}},
        {{"ls", g, "/b/z"}, {"/b/z"}},
        {{"ls", n, "/n/"},
         {"/n/u9/", "/n/u10/", "/n/a", "/n/b", "/n/op[1]", "/n/op[1]x", "/n/op[02]", "/n/op[2]",
          "/n/op[10]", "/n/op[100]"}},
        {{"show", g, "/b/z"},
         {"item /b/z", "parent /b/", "incoming relationship", "  from /a/x", "  from /a/y",
          "  property step = \"map\"", "outgoing relationship", "  to /c/w"}},
        {{"show", g, "/a/x"},
         {"item /a/x", "parent /a/", "property width = 8", "outgoing relationship", "  from /a/y",
          "  to /b/z", "  property step = \"map\""}},
        {{"show", g, "/a"},
         {"container /a/", "parent /", "property team = \"co\\\"re\"", "containers 2", "items 4"}},
        {{"show", g, "/d/"},
         {"container /d/", "parent /", "containers 0", "items 1",
          "implicit in /b/ SRC <-> DST /d/ transform \"_p$\" to \"\""}},
        // Item "x" of /a/u/ and item "u/x" of /a/ share a name; /a/v/ holds no "x".
        {{"show", g, "/a/u/x"}, {"item /a/u/x", "parent /a/u/"}},
        {{"show", g, "/a/v/x"}, {"item /a/v/x", "parent /a/"}},
        {{"show", n, "/bld/lib/install"},
         {"container /bld/lib/install/", "parent /bld/lib/", "containers 0", "items 1"}},
        {{"show", n, "/bld/lib/install", "--item"},
         {"item /bld/lib/install", "parent /bld/lib/", "incoming relationship",
          "  from /bld/lib/install/f"}},
        {{"ls", n, "/bld/lib/install", "--item"}, {"/bld/lib/install"}},
        {{"ls", n, "/bld/lib/install"}, {"/bld/lib/install/f"}},
        {{"sources", n, "/bld/lib/install", "--immediate"}, {"/bld/lib/install/f"}},
        {{"ls", odd, "/n/"}, {"\"/n/a b\\x09c\\x0ad\"", "/n/e"}},
        {{"ls", odd, "/n/", "--format", "tsv"},
         {"name\tkind", "/n/a b\\tc\\nd\titem", "/n/e\titem"}},
        {{"ls", odd, "--format", "json", "/n/"},
         {"[", "  {\"name\": \"/n/a b\\tc\\nd\", \"kind\": \"item\"},",
          "  {\"name\": \"/n/e\", \"kind\": \"item\"}", "]"}},
        {{"ls", odd, "/m/", "--format", "json", "-R"}, {"[]"}},
        {{"show", odd, "/n/e", "--format", "tsv"},
         {"key\tvalue", "item\t/n/e", "parent\t/n/", "outgoing.0.name\t",
          "outgoing.0.to.0\t/n/a b\\tc\\nd"}},
        {{"show", odd, "/n/a b\tc\nd"},
         {"item \"/n/a b\\x09c\\x0ad\"", "parent /n/", "incoming relationship", "  from /n/e"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.first));
        EXPECT_THAT(Ok(c.first), ElementsAreArray(c.second));
    }
    EXPECT_THAT(Ok({"show", odd, "/n/", "--format", "json"}), Contains("  \"items\": 2,"));
    EXPECT_THAT(Ok({"info", odd, "--format", "json"}), Contains("  \"items\": 2,"));
}

// The container at an absolute name, walked from the top without the tool's resolution.
const Qmx_CorrContainer* Walk(const Qmx_CorrMgr& mgr, const std::string& path) {
    const Qmx_CorrContainer* container = mgr.GetTopContainer();
    std::size_t start = 1;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        container = container->GetContainer(path.substr(start, slash - start));
    return container;
}

// Each search prints the library's answer in its order; with a depth beyond the graph the
// bounded walk finds the same items, and --count counts what the listing lists.
TEST_F(CorrdbTest, SearchesPrintExactlyTheLibraryAnswersInOrder) {
    const std::string demo = Demo();
    const std::string small = BuildSmallGraph("g.cpd");
    const struct {
        std::string file, parent, item, option, container;
    } queries[] = {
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
    for (const auto& q : queries) {
        SCOPED_TRACE(q.parent + q.item + " " + q.option + " " + q.container);
        std::vector<std::string> expected;
        {
            const Qmx_CorrMgr mgr(q.file, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
            const Qmx_CorrItem* item = Walk(mgr, q.parent)->GetItem(q.item);
            ASSERT_NE(item, nullptr);
            const Qmx_CorrContainer* in = q.container.empty() ? nullptr : Walk(mgr, q.container);
            if (q.option == "--immediate")
                expected = qmxtest::AbsoluteNamesOf(Qmx_CorrAlgo::GetImmediateSources(item));
            else if (q.option == "--in")
                expected = qmxtest::AbsoluteNamesOf(Qmx_CorrAlgo::FindSourcesInContainer(item, in));
            else if (q.option == "--beneath")
                expected =
                    qmxtest::AbsoluteNamesOf(Qmx_CorrAlgo::FindSourcesBeneathContainer(item, in));
            else
                expected =
                    qmxtest::AbsoluteNamesOf(Qmx_CorrAlgo::FindDerivedBeneathContainer(item, in));
        }
        ASSERT_FALSE(expected.empty());
        const bool derived = q.option == "derived";
        std::vector<std::string> args = {derived ? "derived" : "sources", q.file, q.parent + q.item,
                                         derived ? "--beneath" : q.option};
        if (!q.container.empty()) args.push_back(q.container);
        EXPECT_THAT(Ok(args), ElementsAreArray(expected));
        if (q.option == "--immediate") continue;
        args.insert(args.end(), {"--depth", "1000"});
        EXPECT_THAT(Ok(args), ::testing::UnorderedElementsAreArray(expected));
        args.push_back("--count");
        EXPECT_THAT(Ok(args), ElementsAre(std::to_string(expected.size())));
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

// Every refusal: status 1 and one line, or for a usage error status 2 and a line that points
// at the command's --help; nothing on stdout, and no file changed or made. Run in the test's
// directory: every reading command on a missing and a damaged file, names that are not there,
// bad options, and info on a real file cut short.
TEST_F(CorrdbTest, RefusalsAreOneLineAndChangeNothingOnDisk) {
    BuildSmallGraph("g");
    WriteFileBytes(Path("bad"), std::string("\x10\0\0\0OBRENT CPD", 14) + " and then garbage");
    const std::string damaged =
        "Qmx_CorrException::InvalidDatabaseFormat. Unable to read 'bad': "
        "bad magic 'OBRENT CPD and t' in the file header.";
    // The status, the command line and the error without "corrdb: " ("*": the library's
    // refusal of a damaged file).
    struct Case {
        int status;
        std::string line, err;
    };
    std::vector<Case> cases = {
        {1, "info none", "no such file: none"},
        {1, "validate .", "no such file: ."},
        {1, "export none --format dot", "no such file: none"},
        {1, "import . -", "not a database file: ."},
        {1, "info bad", damaged},
        {1, "sources bad /a/x --immediate", damaged},
        {1, "validate bad", damaged},
        {1, "import bad", damaged},  // names the file, not the copy it works in
        {1, "ls g /nowhere/", "no such container: /nowhere/"},
        {1, "ls g /a/nothing", "no such container or item: /a/nothing"},
        {1, "show g /b//z", "no such container or item: /b//z"},
        {1, "sources g /b/q --immediate", "no such item: /b/q"},
        {1, "sources g b/z --immediate", "no such item: b/z"},
        {1, "sources g /a/u --immediate", "/a/u is a container, not an item"},
        {1, "derived g /a/ --beneath /", "/a/ is a container, not an item"},
        {1, "derived g /b/z --beneath /e/", "no such container: /e/"},
        {1, "export g --format json --root /nowhere/", "no such container: /nowhere/"},
        {1, "export g --format json --from /a/none --depth 1", "no such item: /a/none"},
        {1, "import g none", "cannot read none"},
        {1, "demo g", "file exists: g (use --force to replace it)"},
        {2, "import", "import takes FILE and an optional INPUT"},
        {2, "export g --format svg", "--format must be dot, graphml, json, prov or text"},
        {2, "export g --format json --depth 2", "--from and --depth go together"},
        {2, "export g --format json --from /a/x --depth -1",
         "--depth needs a whole number, not -1"},
        {2, "export g --format json --bogus", "unknown option --bogus"},
        {2, "export g --format dot --level module", "--level must be item or container"},
        {2, "export g --format json --level item", "--level is for --format dot or graphml"},
        {2, "export g --format dot --max-nodes 0", "--max-nodes needs at least 1"},
        {2, "export g --format text --max-nodes 9", "--max-nodes is for --format dot"},
    };
    // Usage errors whose message is not checked, only its form, one to a "|".
    std::istringstream usage(
        "|frob|help frob|info|info g g|ls g / -x|ls g --format xml|show g|sources g /b/z --in /a/ "
        "--immediate|sources g /b/z --depth two|derived g /b/z --immediate --depth 2|path g /a/x|"
        "path g /a/x /b/z --max 3|stats g --top -1|diff g|dump g --all|demo one two");
    for (std::string line; std::getline(usage, line, '|');) cases.push_back({2, line, ""});
    // A real file cut at lengths across it: the library's refusal, as one line.
    const std::string goodBytes = ReadFileBytes(Path("g"));
    for (std::size_t length = 1; length < goodBytes.size(); length += goodBytes.size() / 23 + 1) {
        cases.push_back({1, "info cut" + std::to_string(length), "*"});
        WriteFileBytes(Path("cut" + std::to_string(length)), goodBytes.substr(0, length));
    }
    const std::string badBytes = ReadFileBytes(Path("bad"));
    const auto files = Vesk::File::listdir(m_dir.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::vector<std::string> args = Words(c.line);
        const CorrdbResult result = RunCorrdb(args, "item /a/n\n", m_dir.Path());
        EXPECT_EQ(result.status, c.status);
        const std::vector<std::string> err = Lines(result.err);
        ASSERT_EQ(err.size(), c.status == 2 ? 2u : 1u) << result.err;
        const bool named = !args.empty() && args[0] != "frob" && args[0] != "help";
        if (c.status == 2) {
            EXPECT_EQ(err[1], "Try 'corrdb " + (named ? args[0] + " " : "") +
                                  "--help' for more information.");
        }
        if (c.err == "*") {
            EXPECT_THAT(err[0], StartsWith("corrdb: Qmx_CorrException::"));
        } else if (!c.err.empty()) {
            EXPECT_EQ(err[0], "corrdb: " + c.err);
        }
        EXPECT_THAT(err[0], StartsWith("corrdb: "));
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(ReadFileBytes(Path("g")), goodBytes);
    EXPECT_EQ(ReadFileBytes(Path("bad")), badBytes);
    EXPECT_EQ(Vesk::File::listdir(m_dir.Path()), files);
}

// Output that cannot be written (a full disk) fails the command with one line, whichever
// command printed it, export in every format included.
TEST_F(CorrdbTest, OutputThatCannotBeWrittenIsAFailure) {
    const std::string good = Imported("good.cpd", "item /a/x\nitem /b/y\nrel /a/x -> /b/y\n");
    for (const std::string command :
         {"ls @ / -R", "sources @ /b/y --beneath /", "info @", "export @ --format dot",
          "export @ --format graphml", "export @ --format json", "export @ --format prov",
          "export @ --format text"}) {
        SCOPED_TRACE(command);
        const std::size_t at = command.find('@');  // the database
        const std::string line = std::string(CORRDB_PATH) + " " + command.substr(0, at) + good +
                                 command.substr(at + 1) + " >/dev/full 2>" + Path("err.txt");
        const int status = std::system(line.c_str());
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(ReadFileBytes(Path("err.txt")), "corrdb: cannot write to standard output\n");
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
    const std::string good = ReadFileBytes(Demo());
    const qmxtest::Streams streams = qmxtest::UnpackCpd(good);
    std::size_t bodies = good.size();  // where the first body starts
    for (const auto& stream : streams) bodies -= stream.second.size();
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
        for (const auto& args : {std::vector<std::string>{"validate", damaged},
                                 std::vector<std::string>{"validate", damaged, "--quick"}}) {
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
    Imported("older.cpd", "item /rtl/ new\n");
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

// --help wins over everything else on the line, so nothing runs.
TEST_F(CorrdbTest, HelpListsEveryCommandAndEachCommandAnswersHelp) {
    const std::string help = RunCorrdb({"--help"}).out;
    EXPECT_EQ(Lines(help), Ok({"help"}));
    for (const std::string command : {"demo", "info", "ls", "show", "sources", "derived", "path",
                                      "stats", "diff", "import", "export", "validate", "dump"}) {
        EXPECT_THAT(help, HasSubstr("\n  " + command + " "));
        const std::vector<std::string> usage = Ok({command, Path("no.cpd"), "--help"});
        EXPECT_THAT(usage.at(0), StartsWith("usage: corrdb " + command)) << command;
        EXPECT_EQ(Ok({"help", command}), usage);
    }
    EXPECT_TRUE(Vesk::File::listdir(m_dir.Path()).empty());
    EXPECT_THAT(Ok({"--version"}),
                ElementsAre(::testing::MatchesRegex("corrdb [0-9]+\\.[0-9]+\\.[0-9]+")));
}

}  // namespace
