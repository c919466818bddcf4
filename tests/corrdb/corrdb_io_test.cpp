// corrdb import and export as a user runs them: the graph an input builds, read back through
// the library; errors that must name their line and leave the database alone; exports that
// import into the same graph; Graphviz accepting the DOT; and what --root and --from keep.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Describe.h"
#include "Qmx_CorrMgr.h"
#include "RunCorrdb.h"
#include "TempDir.h"
#include "Vesk_File.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The graph as the library sees it, in the library's own orders.
std::vector<std::string> Describe(const std::string& path) {
    const Qmx_CorrMgr mgr(path, "", Qmx_CorrMgr::DB_READ_ONLY, nullptr);
    return qmxtest::DescribeLines(*mgr.GetTopContainer());
}

class CorrdbIoTest : public CorrdbFixture {
protected:
    // Exits the test when the command fails, so that what follows reads only good output.
    std::string Export(const std::string& db, std::vector<std::string> options) const {
        options.insert(options.begin(), {"export", Path(db)});
        const CorrdbResult result = RunCorrdb(options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return result.out;
    }

    // /a/ {x, y, u/x}, /a/u/ {x}, /b/ {z, z_in}, /c/ {w}, /d/ {z_out, q}: z from x and y,
    // w from z and y; /b/ maps to /d/ forward with "_in" becoming "_out".
    std::string BuildFlow(const std::string& name) const {
        return Imported(name,
                        "container /a/\ncontainer /b/\ncontainer /c/\ncontainer /d/\n"
                        "prop /a/ team string core\nitem /a/x\nitem /a/y\nitem /a/ u/x\n"
                        "item /a/u/ x\nitem /b/z\nitem /b/z_in\nprop /b/z_in bit int -3\n"
                        "item /c/w\nitem /d/z_out\nitem /d/q\n"
                        "rel /a/x /a/y -> /b/z\nrelprop step string map\n"
                        "rel /b/z /a/y -> /c/w\nirel /b/ /d/ forward nocreate \"_in$\" _out\n");
    }

    // Names that need quoting and escapes in every format, an item name with "/", two
    // identical relationships, one with an empty side, and a transform with a "/".
    std::string BuildOdd(const std::string& name) const {
        const std::string db = Path(name);
        Qmx_CorrMgr mgr(db, "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
        Qmx_CorrContainer* top = mgr.GetTopContainer();
        Qmx_CorrContainer* late = top->CreateContainer("zeta");  // made first, stays first
        Qmx_CorrContainer* odd = top->CreateContainer("odd \"one\"\t#");
        Qmx_CorrItem* bin = odd->CreateItem(std::string("b\xff\x00y\n", 5));
        Qmx_CorrItem* arrow = odd->CreateItem("->");
        Qmx_CorrItem* deep = late->CreateItem("p/q/r");
        Qmx_CorrItem* utf = late->CreateItem("\xc3\xa9t\xc3\xa9");
        bin->SetProperty_String("note", std::string("\x80\\\"", 3), nullptr);
        mgr.CreateExplicitRelationship(bin, arrow)->AddDstItem(deep);
        mgr.CreateExplicitRelationship(bin, arrow);  // the same twice stays twice
        mgr.CreateExplicitRelationship(bin, arrow);
        Qmx_CorrExplicitRelationship* lone = mgr.CreateExplicitRelationship(utf, deep);
        lone->RemoveSrcItem(utf);  // only a destination is left
        mgr.CreateImplicitRelationship(late, odd, true, Qmx_CorrImplicitRelationship::DIR_BOTH,
                                       "(.*)/", "$1_")
            ->SetProperty_INT32("n", 1, nullptr);
        top->SetProperty_String("", "empty name", nullptr);
        mgr.Commit();
        return db;
    }

    // What `script` prints of `data` (its first argument is a file that holds it), with the
    // interpreter the build found (the Python package's), or the first python3 on PATH.
    std::string PythonOutput(const std::string& script, const std::string& data) const {
        WriteFileBytes(Path("script.py"), script);
        WriteFileBytes(Path("data"), data);
        const std::string python = PYTHON3_PATH;
        const std::string command = (python.empty() ? "python3" : "'" + python + "'") + " '" +
                                    Path("script.py") + "' '" + Path("data") + "' >'" +
                                    Path("out") + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << ReadFileBytes(Path("out"));
        return ReadFileBytes(Path("out"));
    }

    // Skips when Graphviz is not installed; scripts/setup.sh installs it.
    void ExpectGraphvizDraws(const std::string& dot) const {
        if (std::system("command -v dot >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Graphviz dot";
        WriteFileBytes(Path("g.dot"), dot);
        const std::string command = "dot -Tsvg '" + Path("g.dot") + "' -o '" + Path("g.svg") +
                                    "' 2>'" + Path("g.err") + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << ReadFileBytes(Path("g.err"));
        EXPECT_EQ(ReadFileBytes(Path("g.err")), "");
        EXPECT_THAT(ReadFileBytes(Path("g.svg")), HasSubstr("<svg"));
    }
};

TEST_F(CorrdbIoTest, ImportBuildsExactlyTheDescribedGraph) {
    const std::string input =
        "# a flow\n"
        "container /rtl/core\n"
        "item /rtl/ \"u/alu x\"    # a name with a slash and a blank\n"
        "rel /rtl/b /rtl/a -> /syn/y /syn/x\r\n"
        "relprop step string \"two\\tways\"\n"
        "rel \"/rtl/u/alu x\" -> \"/syn/q\\x01\"\n"
        "rel -> /syn/only\n"
        "irel /rtl/ /syn/ backward create \"_in$\" _out\n"
        "relprop kind int 7\n"
        "irel /syn/ /pnr/ forward nocreate\n"
        "prop /syn/x bit int 0\n"
        "prop /syn/x bit string zero   # overwritten, with another type\n"
        "prop / top int -2147483648\n"
        "prop /rtl/ kind string \"adder \\\"fast\\\"\"\n"
        "\n";
    EXPECT_THAT(Describe(Imported("new.cpd", input)),
                ElementsAre("C / top=-2147483648", "C /rtl/ kind='adder \"fast\"'",
                            "  irel -> /syn/ SRC <- DST creates '_in$' '_out' kind=7", "I /rtl/a",
                            "  out [/rtl/b /rtl/a] -> [/syn/y /syn/x] step='two\tways'", "I /rtl/b",
                            "  out [/rtl/b /rtl/a] -> [/syn/y /syn/x] step='two\tways'",
                            "I /rtl/u/alu x", "  out [/rtl/u/alu x] -> [/syn/q\x01]",
                            "C /rtl/core/", "C /syn/", "  irel -> /pnr/ SRC -> DST - -",
                            "  irel <- /rtl/ SRC <- DST creates '_in$' '_out' kind=7",
                            "I /syn/only", "  in [] -> [/syn/only]", "I /syn/q\x01",
                            "  in [/rtl/u/alu x] -> [/syn/q\x01]", "I /syn/x bit='zero'",
                            "  in [/rtl/b /rtl/a] -> [/syn/y /syn/x] step='two\tways'", "I /syn/y",
                            "  in [/rtl/b /rtl/a] -> [/syn/y /syn/x] step='two\tways'", "C /pnr/",
                            "  irel <- /syn/ SRC -> DST - -"));
}

// The same calls give the same bytes whatever the file is called and however large the
// environment (and so the heap) of the process: the second input adds containers beneath and
// between restored ones, which objects made at other addresses would order differently.
TEST_F(CorrdbIoTest, TheSameInputsGiveTheSameBytesInAnyProcess) {
    const std::vector<std::string> inputs{
        "container /a/\ncontainer /b/\nitem /a/x\nitem /a/y\nitem /b/z\n"
        "rel /a/x /a/y -> /b/z\nirel /a/ /b/ both nocreate\n",
        "container /a/u/\ncontainer /c/\nitem /a/u/k\nitem /c/w\nrel /a/u/k -> /c/w\n"
        "irel /c/ /a/u/ forward create \"(.*)\" \"$1_in\"\nirel /b/ /c/ backward nocreate\n"
        "prop /a/ team string core\nprop /a/x bit int 3\n"};
    std::vector<std::string> files;
    for (const std::string name : {"a.cpd", "a-database-with-a-much-longer-name.cpd"}) {
        if (files.size() == 1) setenv("QMX_TEST_PADDING", std::string(1 << 15, 'x').c_str(), 1);
        for (const std::string& input : inputs) Imported(name, input);
        unsetenv("QMX_TEST_PADDING");
        files.push_back(ReadFileBytes(Path(name)));
    }
    EXPECT_GT(files[0].size(), 0u);
    EXPECT_TRUE(files[0] == files[1]);
}

// A hub, as a clock net is, with many relationships from before the import. Each record that
// states one of them again reuses it, the first of identical ones first and each once; records
// beyond them make relationships of their own. Every record marks what it got, so that a
// second import of the same input, which finds them all, changes nothing only if it takes each
// one as the first did.
TEST_F(CorrdbIoTest, ReuseOnAHubTakesEachOldRelationshipOnce) {
    const int kFanOut = 2000;
    std::string before;
    for (int i = 0; i < kFanOut; ++i)
        before += "rel /a/hub -> /b/d" + std::to_string(i) + "\nrelprop k int " +
                  std::to_string(i) + "\n";
    Imported("hub.cpd", before +
                            "rel /a/hub -> /b/d5\nrelprop k int -5\nrel /a/hub /a/y -> /b/d3\n"
                            "rel -> /b/d9\nrelprop k int -9\n");
    std::vector<std::string> records;
    for (int i = kFanOut - 1; i >= 0; --i) records.push_back("/a/hub -> /b/d" + std::to_string(i));
    for (const char* rel : {"/a/hub -> /b/d5", "/a/hub -> /b/d5", "/a/hub /a/y -> /b/d3",
                            "/a/hub -> /b/new", "/a/hub -> /b/new", "-> /b/d9", "-> /b/d9"})
        records.push_back(rel);
    std::string input;
    for (std::size_t n = 0; n < records.size(); ++n)
        input += "rel " + records[n] + "\nrelprop seen int " + std::to_string(n) + "\n";
    Imported("hub.cpd", input);
    std::vector<std::string> expected;
    for (int i = 0; i < kFanOut; ++i)
        expected.push_back("  out [/a/hub] -> [/b/d" + std::to_string(i) +
                           "] k=" + std::to_string(i) + " seen=" + std::to_string(kFanOut - 1 - i));
    // The records after the hub's, by their place in the input; the one of two sources is
    // listed at both.
    const std::pair<const char*, int> later[] = {
        {"out [/a/hub] -> [/b/d5] k=-5", 0}, {"out [/a/hub] -> [/b/d5]", 1},
        {"out [/a/hub /a/y] -> [/b/d3]", 2}, {"out [/a/hub /a/y] -> [/b/d3]", 2},
        {"out [/a/hub] -> [/b/new]", 3},     {"out [/a/hub] -> [/b/new]", 4},
        {"in [] -> [/b/d9] k=-9", 5},        {"in [] -> [/b/d9]", 6}};
    for (const auto& rel : later)
        expected.push_back("  " + std::string(rel.first) +
                           " seen=" + std::to_string(kFanOut + rel.second));
    std::vector<std::string> got;
    for (const std::string& line : Describe(Path("hub.cpd")))
        if (line.rfind("  out [/a/hub", 0) == 0 || line.rfind("  in [] ", 0) == 0)
            got.push_back(line);
    EXPECT_THAT(got, ::testing::UnorderedElementsAreArray(expected));

    // Again it changes nothing, so the file is left as it was, bytes and time.
    const std::string bytes = ReadFileBytes(Path("hub.cpd"));
    const auto time = std::filesystem::last_write_time(Path("hub.cpd"));
    Imported("hub.cpd", input);
    EXPECT_TRUE(ReadFileBytes(Path("hub.cpd")) == bytes);
    EXPECT_EQ(std::filesystem::last_write_time(Path("hub.cpd")), time);
}

// An item name may hold "/", so "/a/u/z" is the item u/z of /a/ when /a/u/ has no z, whether
// the database held u/z before the import or the import made it.
TEST_F(CorrdbIoTest, NamesGoThroughContainersAboveOnlyWhenTheirOwnLacksThem) {
    const std::string made = "item /a/ u/z\ncontainer /a/u/\nitem /a/u/x\n";
    const std::string named = "prop /a/u/z w int 1\nprop /a/u/x w int 2\nprop /a/u/n w int 3\n";
    for (const auto& inputs :
         {std::vector<std::string>{made + named}, std::vector<std::string>{made, named}}) {
        SCOPED_TRACE(inputs.size());
        const std::string db = "paths" + std::to_string(inputs.size()) + ".cpd";
        for (const std::string& input : inputs) Imported(db, input);
        EXPECT_THAT(Describe(Path(db)), ElementsAre("C /", "C /a/", "I /a/u/z w=1", "C /a/u/",
                                                    "I /a/u/n w=3", "I /a/u/x w=2"));
    }
}

TEST_F(CorrdbIoTest, ErrorsNameTheLineAndLeaveTheDatabaseAlone) {
    const std::string db = BuildFlow("flow.cpd");
    const std::string bytes = ReadFileBytes(db);
    const struct {
        std::string input;
        const char* error;  // after "<stdin>:"
    } kCases[] = {
        {"item /a/n\nfrob /a/x\n", "2: unknown record frob"},
        {"\n\nitem \"/a/n\n", "3: unterminated quote"},
        {"item \"/a/\\q\"\n", "1: unknown escape \\q"},
        {"item /a/\"n\"\n", "1: a quote inside a word"},
        {"prop /a/x w int 2147483648\n", "1: not a 32-bit integer: 2147483648"},
        {"prop /a/x w float 1\n", "1: property type must be int or string, not float"},
        {"item /a/n\nrel /a/x -> /b/z /a/x\n", "2: item /a/x is both a source and a destination"},
        {"rel /a/x /a/x -> /b/z\n", "1: item /a/x is twice among the sources"},
        {"rel /a/x /b/z\n", "1: rel needs \"->\" between sources and destinations"},
        {"relprop a int 1\n", "1: relprop without a rel or irel before it"},
        {"irel /a/ /b/ sideways create\n",
         "1: direction must be forward, backward or both, not sideways"},
        {"irel /a/ /b/ both create \"(\" x\n",
         "1: Qmx_CorrException::BadExpression.  '(' is not a valid regular expresssion."},
        {"irel /a/ /a/ both create\n",
         "1: Qmx_CorrException::SrcAndDstIdentical. Both the source and correlation items "
         "provided are the same item."},
        {"item a/x\n", "1: not an absolute name: a/x"},
        {"container /a//b/\n", "1: empty name in /a//b/"},
        {"{\"items\": [\n  {\"path\": \"/a/n\"},\n  {\"path\": 3}\n]}\n", "3: expected a string"},
        {"{\"items\": [{\"container\": 9, \"name\": \"n\"}]}", "1: no earlier entry has id 9"},
        {"{\n\"items\": [\n", "3: unexpected end of the JSON document"},
        {"{\"format\": \"other\"}", "1: not a corrdb graph: other"},
        // Hostile JSON.
        {"{\"a\": " + std::string(100000, '['), "1: JSON nested too deeply"},
        {"{\"items\": [{\"path\": \"/a/\\ud83d\"}]}", "1: lone surrogate in a string"},
        {"{\"items\": [],\n \"items\": []}", "2: member \"items\" given twice"},
        {"{\"items\": [{\"id\": 1, \"path\": \"/a/x\"},\n {\"id\": 1, \"path\": \"/a/y\"}]}",
         "2: id 1 given twice"},
        {"{\"items\": [{\"path\": \"/a/x\", \"properties\": {\"w\": 1.5}}]}",
         "1: not a 32-bit integer: 1.5"},
        {"{} {}", "1: text after the JSON document"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input.substr(0, 60));
        for (const char* name : {"flow.cpd", "new.cpd"}) {
            const CorrdbResult result = RunCorrdb({"import", Path(name)}, c.input);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, std::string("corrdb: <stdin>:") + c.error + "\n");
            EXPECT_EQ(result.out, "");
        }
        EXPECT_EQ(ReadFileBytes(db), bytes);
        EXPECT_THAT(Vesk::File::listdir(m_dir.Path()), ElementsAre("flow.cpd"));
    }
    WriteFileBytes(Path("input.txt"), "item /a/n\nbogus\n");
    const CorrdbResult named = RunCorrdb({"import", db, Path("input.txt")});
    EXPECT_EQ(named.err, "corrdb: " + Path("input.txt") + ":2: unknown record bogus\n");
    EXPECT_EQ(ReadFileBytes(db), bytes);
}

TEST_F(CorrdbIoTest, JsonAndTextExportsImportIntoTheSameGraph) {
    const std::string db = BuildOdd("odd.cpd");
    const std::vector<std::string> original = Describe(db);
    const std::string json = Export("odd.cpd", {"--format", "json"});
    EXPECT_THAT(json, HasSubstr("\"name\": \"b\\udcff\\u0000y\\n\""));
    EXPECT_THAT(json, HasSubstr("\"name\": \"\xc3\xa9t\xc3\xa9\""));
    EXPECT_EQ(Describe(Imported("fromjson.cpd", json)), original);
    EXPECT_EQ(Export("fromjson.cpd", {"--format", "json"}), json);
    // The text export of the same graph reads back the same too.
    const std::string text = Export("odd.cpd", {"--format", "text"});
    EXPECT_EQ(Describe(Imported("fromtext.cpd", text)), original);
    // Importing an export into its own database changes nothing.
    EXPECT_EQ(Describe(Imported("odd.cpd", json)), original);
    // Only json can name item /a/u/x beside the item u/x of /a/.
    BuildFlow("flow.cpd");
    const CorrdbResult refused = RunCorrdb({"export", Path("flow.cpd"), "--format", "text"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out + refused.err,
              "corrdb: item /a/u/x cannot be named in the line format; use --format json\n");
    EXPECT_EQ(Describe(Imported("copy.cpd", Export("flow.cpd", {"--format", "json"}))),
              Describe(Path("flow.cpd")));
}

TEST_F(CorrdbIoTest, JsonWrittenByHandImports) {
    // Names instead of ids, lists left out, members import does not know, Unicode escapes.
    const std::string input =
        "{\"items\": [{\"path\": \"/a/x\", \"properties\": {\"w\": -1}}],\n"
        " \"relationships\": [{\"sources\": [\"/a/x\"],\n"
        "                    \"destinations\": [\"/b/\\u00e9\\ud83d\\ude00\"]}],\n"
        " \"implicit\": [{\"source\": \"/a/\", \"destination\": \"/b/\",\n"
        "               \"direction\": \"backward\", \"create\": false}],\n"
        " \"extra\": [1, 2.5e3, true, null, {}]}\n";
    const std::string smile = "/b/\xc3\xa9\xf0\x9f\x98\x80";
    EXPECT_THAT(
        Describe(Imported("hand.cpd", input)),
        ElementsAre("C /", "C /a/", "  irel -> /b/ SRC <- DST - -", "I /a/x w=-1",
                    "  out [/a/x] -> [" + smile + "]", "C /b/", "  irel <- /a/ SRC <- DST - -",
                    "I " + smile, "  in [/a/x] -> [" + smile + "]"));
}

// Items are numbered in tree order: u/x x y (of /a/), x (of /a/u/), z z_in, w, q z_out;
// containers /a/ u/ b/ c/ d/ are 1 to 5. The lineage of /b/z one step each way is x y, z, w:
// capped at two nodes, z and the nearer of x and y in walk order stay, and only the clusters
// holding them are drawn.
TEST_F(CorrdbIoTest, DotDrawsClustersEdgesMarksTheStartAndCapsNodes) {
    BuildFlow("flow.cpd");
    const std::string dot = Export("flow.cpd", {"--format", "dot"});
    const std::vector<std::string> lines = Lines(dot);
    ASSERT_GE(lines.size(), 6u) << dot;  // a failed export must fail the test, not crash it
    EXPECT_THAT(std::vector<std::string>(lines.end() - 6, lines.end() - 1),
                ElementsAre("    n1 -> n4 [label=\"step=map\"];",
                            "    n2 -> n4 [label=\"step=map\"];", "    n4 -> n6;", "    n2 -> n6;",
                            "    c3 -> c5 [style=dashed, dir=forward, ltail=cluster_3, "
                            "lhead=cluster_5, label=\"_in$ => _out\"];"));
    EXPECT_THAT(dot, HasSubstr("    subgraph cluster_1 {\n        label=\"a/\";\n"));
    EXPECT_THAT(dot, HasSubstr("        subgraph cluster_2 {\n            label=\"u/\";\n"
                               "            n3 [label=\"x\"];\n        }\n"));
    BuildOdd("odd.cpd");
    EXPECT_THAT(Export("odd.cpd", {"--format", "dot"}),
                HasSubstr("[label=\"b\\\\xff\\\\x00y\\\\x0a\"];"));
    for (const char* source : {"flow.cpd", "odd.cpd"})
        ExpectGraphvizDraws(Export(source, {"--format", "dot", "--level", "item"}));
    const std::string kMark = ", style=\"bold,filled\", fillcolor=\"#ffe08a\"";
    const struct {
        std::vector<std::string> options;
        std::string dot;
    } kCases[] = {
        {{"--from", "/b/z", "--depth", "1", "--max-nodes", "2"},
         "digraph corrdb {\n    compound=true;\n    rankdir=LR;\n    node [shape=box];\n"
         "    subgraph cluster_1 {\n        label=\"a/\";\n        n0 [label=\"x\"];\n    }\n"
         "    subgraph cluster_2 {\n        label=\"b/\";\n        n2 [label=\"z\"" +
             kMark +
             "];\n    }\n"
             "    n0 -> n2 [label=\"step=map\"];\n"
             "    // --max-nodes 2 left out 2 of 4 items and 3 of 4 edges\n"
             "    cut [shape=note, label=\"--max-nodes 2 left out\\n2 of 4 items and 3 of 4 "
             "edges\"];\n}\n"},
        // The top holds nothing and is left out.
        {{"--level", "container"},
         "digraph corrdb {\n    rankdir=LR;\n    node [shape=box];\n"
         "    c1 [label=\"/a/\\n3 items\"];\n    c2 [label=\"/a/u/\\n1 item\"];\n"
         "    c3 [label=\"/b/\\n2 items\"];\n    c4 [label=\"/c/\\n1 item\"];\n"
         "    c5 [label=\"/d/\\n2 items\"];\n"
         "    c1 -> c3 [label=\"1\"];\n    c1 -> c4 [label=\"1\"];\n    c3 -> c4 [label=\"1\"];\n"
         "    c3 -> c5 [style=dashed, dir=forward, label=\"_in$ => _out\"];\n}\n"},
        {{"--level", "container", "--from", "/b/z", "--depth", "1", "--max-nodes", "2"},
         "digraph corrdb {\n    rankdir=LR;\n    node [shape=box];\n"
         "    c1 [label=\"/a/\\n2 items\"];\n    c2 [label=\"/b/\\n1 item\"" +
             kMark +
             "];\n"
             "    c1 -> c2 [label=\"1\"];\n"
             "    // --max-nodes 2 left out 1 of 3 containers and 2 of 3 edges\n"
             "    cut [shape=note, label=\"--max-nodes 2 left out\\n1 of 3 containers and 2 of 3 "
             "edges\"];\n}\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::string> options = c.options;
        options.insert(options.begin(), {"--format", "dot"});
        EXPECT_EQ(Export("flow.cpd", options), c.dot);
        ExpectGraphvizDraws(c.dot);
    }
    // Without --from the first nodes in walk order are drawn; with it, those the fewest steps
    // away either way: around a ring of four, b and d are one step from a, c two.
    EXPECT_THAT(Export("flow.cpd", {"--format", "dot", "--max-nodes", "3"}),
                HasSubstr("left out 6 of 9 items"));
    Imported("ring.cpd",
             "rel /r/a -> /r/b\nrel /r/b -> /r/c\nrel /r/c -> /r/d\nrel /r/d -> /r/a\n");
    const std::string ring = Export(
        "ring.cpd", {"--format", "dot", "--from", "/r/a", "--depth", "3", "--max-nodes", "3"});
    EXPECT_THAT(ring, HasSubstr("n1 [label=\"b\"];\n        n3 [label=\"d\"];\n    }"));
}

// Reads GraphML with networkx and prints the graph's kind and size, then every node and edge
// (by id) with its attributes, strings turned back into bytes by undoing \\ and \xHH.
const char* const kGraphmlDump = R"(import re, sys
import networkx as nx

def raw(v):
    if not isinstance(v, str):
        return repr(v)
    parts = re.split(r'(\\\\|\\x[0-9a-f]{2})', v)
    return repr(b''.join(b'\\' if p == '\\\\' else bytes([int(p[2:], 16)]) if p.startswith('\\x')
                         else p.encode() for p in parts))

def attrs(d):
    return ' '.join(k + '=' + raw(d[k]) for k in sorted(d) if k != 'id')

g = nx.read_graphml(sys.argv[1])
print(type(g).__name__, g.number_of_nodes(), g.number_of_edges())
for n, d in sorted(g.nodes(data=True)):
    print(n, attrs(d))
edges = (g.edges(keys=True, data=True) if g.is_multigraph() else
         ((s, t, d['id'], d) for s, t, d in g.edges(data=True)))
for s, t, key, d in sorted(edges, key=lambda e: int(e[2][1:])):
    print(key, s, t, attrs(d))
)";

// Items, relationships of several ends and implicit ones, and containers on their own, with
// names and properties that XML cannot carry as they are.
TEST_F(CorrdbIoTest, GraphmlReadsBackInNetworkx) {
    BuildOdd("odd.cpd");
    {
        // Markup, a carriage return, U+FFFE and a control byte; "note" is a string elsewhere,
        // so its key is declared string and this integer is written as text.
        Qmx_CorrMgr mgr(Path("odd.cpd"), "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
        mgr.GetTopContainer()
            ->GetContainer("zeta")
            ->CreateItem("<a&b>\r\xef\xbf\xbe\x01")
            ->SetProperty_INT32("note", 7, nullptr);
        mgr.Commit();
    }
    const auto dump = [&](const std::vector<std::string>& options) {
        return PythonOutput(kGraphmlDump, Export("odd.cpd", options));
    };
    EXPECT_EQ(dump({"--format", "graphml"}), R"(MultiDiGraph 8 5
c0 kind=b'container' path=b'/' prop:=b'empty name'
c1 container=b'/' kind=b'container' name=b'zeta' path=b'/zeta/'
c2 container=b'/' kind=b'container' name=b'odd "one"\t#' path=b'/odd "one"\t#/'
n0 container=b'/zeta/' kind=b'item' name=b'<a&b>\r\xef\xbf\xbe\x01' path=b'/zeta/<a&b>\r\xef\xbf\xbe\x01' prop:note=b'7'
n1 container=b'/zeta/' kind=b'item' name=b'p/q/r' path=b'/zeta/p/q/r'
n2 container=b'/zeta/' kind=b'item' name=b'\xc3\xa9t\xc3\xa9' path=b'/zeta/\xc3\xa9t\xc3\xa9'
n3 container=b'/odd "one"\t#/' kind=b'item' name=b'->' path=b'/odd "one"\t#/->'
n4 container=b'/odd "one"\t#/' kind=b'item' name=b'b\xff\x00y\n' path=b'/odd "one"\t#/b\xff\x00y\n' prop:note=b'\x80\\"'
e0 n4 n3 kind=b'explicit' relationship=0
e1 n4 n1 kind=b'explicit' relationship=0
e2 n4 n3 kind=b'explicit' relationship=2
e3 n4 n3 kind=b'explicit' relationship=3
e4 c1 c2 create=True direction=b'both' expression=b'(.*)/' format=b'$1_' kind=b'implicit' prop:n=1
)");
    EXPECT_EQ(dump({"--format", "graphml", "--level", "container"}), R"(DiGraph 2 3
c1 container=b'/' items=3 kind=b'container' name=b'zeta' path=b'/zeta/'
c2 container=b'/' items=2 kind=b'container' name=b'odd "one"\t#' path=b'/odd "one"\t#/'
e0 c2 c1 count=1 kind=b'explicit'
e1 c2 c2 count=3 kind=b'explicit'
e2 c1 c2 create=True direction=b'both' expression=b'(.*)/' format=b'$1_' kind=b'implicit' prop:n=1
)");
}

// PROV-JSON of a lineage (/c/w from z and y, z from x and y), then of names JSON escapes,
// read by Python's own JSON reader.
TEST_F(CorrdbIoTest, ProvHasEntitiesDerivationsAndMembers) {
    BuildFlow("flow.cpd");
    const std::string kCollection = R"({"$": "prov:Collection", "type": "prov:QUALIFIED_NAME"})";
    EXPECT_THAT(
        Lines(Export("flow.cpd", {"--format", "prov", "--from", "/c/w", "--depth", "1"})),
        ::testing::IsSupersetOf(std::vector<std::string>{
            R"(  "prefix": {"corrdb": "urn:corrdb:", "prop": "urn:corrdb:property:"},)",
            R"(    "corrdb:c1": {"prov:type": )" + kCollection +
                R"(, "corrdb:name": "a", "corrdb:path": "/a/", "prop:team": "core"},)",
            R"(    "corrdb:i0": {"prov:type": {"$": "corrdb:item", "type": "prov:QUALIFIED_NAME"}, )"
            R"("corrdb:name": "y", "corrdb:path": "/a/y", "corrdb:container": "/a/"},)",
            R"(    "_:d0": {"prov:generatedEntity": "corrdb:i1", "prov:usedEntity": "corrdb:i0", )"
            R"("corrdb:kind": "explicit", "corrdb:relationship": {"$": "0", "type": "xsd:long"}, )"
            R"("prop:step": "map"},)",
            R"(    "_:d2": {"prov:generatedEntity": "corrdb:i2", "prov:usedEntity": "corrdb:i0", )"
            R"("corrdb:kind": "explicit", "corrdb:relationship": {"$": "1", "type": "xsd:long"}})",
            R"(    "_:m0": {"prov:collection": "corrdb:c0", "prov:entity": "corrdb:c1"},)",
            R"(    "_:m5": {"prov:collection": "corrdb:c3", "prov:entity": "corrdb:i2"})"}));
    BuildOdd("odd.cpd");
    EXPECT_EQ(
        PythonOutput("import json, sys\nd = json.load(open(sys.argv[1]))\n"
                     "print(*(len(d[k]) for k in ('entity', 'wasDerivedFrom', 'hadMember')))\n"
                     "print(ascii(d['entity']['corrdb:i3']))\n"
                     "print(d['wasDerivedFrom']['_:d4'])\n",
                     Export("odd.cpd", {"--format", "prov"})),
        R"(7 5 6
{'prov:type': {'$': 'corrdb:item', 'type': 'prov:QUALIFIED_NAME'}, 'corrdb:name': 'b\udcff\x00y\n', 'corrdb:path': '/odd "one"\t#/b\udcff\x00y\n', 'corrdb:container': '/odd "one"\t#/', 'prop:note': '\udc80\\"'}
{'prov:generatedEntity': 'corrdb:c2', 'prov:usedEntity': 'corrdb:c1', 'corrdb:kind': 'implicit', 'corrdb:direction': 'both', 'corrdb:create': True, 'corrdb:expression': '(.*)/', 'corrdb:format': '$1_', 'prop:n': {'$': '1', 'type': 'xsd:int'}}
)");
}

TEST_F(CorrdbIoTest, RootAndFromKeepExactlyTheirObjects) {
    const std::string db = BuildFlow("flow.cpd");
    const std::string bytes = ReadFileBytes(db);
    EXPECT_THAT(Lines(Export("flow.cpd", {"--format", "json", "--root", "/a/u/"})),
                ElementsAreArray(Lines(
                    "{\n  \"format\": \"corrdb-graph\",\n  \"version\": 1,\n  \"containers\": [\n"
                    "    {\"id\": 0, \"parent\": null, \"name\": \"\", \"path\": \"/\", "
                    "\"properties\": {}},\n"
                    "    {\"id\": 1, \"parent\": 0, \"name\": \"a\", \"path\": \"/a/\", "
                    "\"properties\": {}},\n"
                    "    {\"id\": 2, \"parent\": 1, \"name\": \"u\", \"path\": \"/a/u/\", "
                    "\"properties\": {}}\n  ],\n  \"items\": [\n"
                    "    {\"id\": 0, \"container\": 2, \"name\": \"x\", \"path\": \"/a/u/x\", "
                    "\"properties\": {}}\n  ],\n"
                    "  \"relationships\": [],\n  \"implicit\": []\n}\n")));
    // /c/w comes from z and y, z from x and y; z_out is z_in's counterpart through /b/ -> /d/.
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> lines;
    } kCases[] = {
        {{"--root", "/b/"},
         {"container /b/", "item /b/z", "item /b/z_in", "prop /b/z_in bit int -3"}},
        {{"--root", "/", "--from", "/c/w", "--depth", "0"}, {"container /c/", "item /c/w"}},
        {{"--from", "/c/w", "--depth", "1"},
         {"container /a/", "prop /a/ team string core", "container /b/", "container /c/",
          "item /a/y", "item /b/z", "item /c/w", "rel /a/y -> /b/z", "relprop step string map",
          "rel /b/z /a/y -> /c/w"}},
        {{"--from", "/a/x", "--depth", "2"},
         {"container /a/", "prop /a/ team string core", "container /b/", "container /c/",
          "item /a/x", "item /b/z", "item /c/w", "rel /a/x -> /b/z", "relprop step string map",
          "rel /b/z -> /c/w"}},
        {{"--from", "/b/z_in", "--depth", "3"},
         {"container /b/", "container /d/", "item /b/z_in", "prop /b/z_in bit int -3",
          "item /d/z_out", "irel /b/ /d/ forward nocreate _in$ _out"}},
        {{"--from", "/a/x", "--depth", "2", "--root", "/b/"}, {"container /b/", "item /b/z"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::string> options = c.options;
        options.insert(options.begin(), {"--format", "text"});
        std::vector<std::string> lines = Lines(Export("flow.cpd", options));
        ASSERT_FALSE(lines.empty());
        lines.erase(lines.begin());  // the heading comment
        EXPECT_EQ(lines, c.lines);
    }
    EXPECT_EQ(ReadFileBytes(db), bytes);
}

// Three times as many items as export loads between two flushes of the database
// (kFlushAfterItems), spread over containers that relationships cross: item k derives from 2k+1 and
// 2k+2, so every item leads to /p/n0 and --from /p/n0 keeps them all, in memory. The whole and
// --root exports, read a container at a time with flushes between, must give exactly its bytes.
TEST_F(CorrdbIoTest, ExportsReadInBatchesMatchTheExportHeldInMemory) {
    const std::size_t kItems = 60000;
    {
        Qmx_CorrMgr mgr(Path("big.cpd"), "", Qmx_CorrMgr::DB_READ_WRITE, nullptr);
        std::vector<Qmx_CorrContainer*> containers;
        for (const char* name : {"p", "q", "r"}) {
            containers.push_back(mgr.GetTopContainer()->CreateContainer(name));
            containers.push_back(containers.back()->CreateContainer("in"));
        }
        std::vector<Qmx_CorrItem*> items;
        for (std::size_t k = 0; k < kItems; ++k)  // "n10" before "n2": ids are not k
            items.push_back(containers[k % 6]->CreateItem("n" + std::to_string(k)));
        for (std::size_t k = 0; 2 * k + 1 < kItems; ++k) {
            Qmx_CorrExplicitRelationship* rel =
                mgr.CreateExplicitRelationship(items[2 * k + 1], items[k]);
            if (2 * k + 2 < kItems) rel->AddSrcItem(items[2 * k + 2]);
            rel->SetProperty_INT32("k", static_cast<int>(k), nullptr);
        }
        mgr.Commit();
    }
    // graphml and prov only whole, for time.
    for (const std::string line :
         {"json /", "json /q/", "text /", "text /q/", "dot /", "dot /q/", "graphml /", "prov /"}) {
        SCOPED_TRACE(line);
        const std::vector<std::string> words = Words(line);
        std::vector<std::string> options{"--format", words[0], "--root", words[1]};
        const std::string batched = Export("big.cpd", options);
        options.insert(options.end(), {"--from", "/p/n0", "--depth", "20"});
        std::string held = Export("big.cpd", options);
        if (line == "dot /") {  // the lineage's picture marks its start
            const std::string mark =
                "n0 [label=\"n0\", style=\"bold,filled\", fillcolor=\"#ffe08a\"";
            ASSERT_NE(held.find(mark), std::string::npos);
            held.replace(held.find(mark), mark.size(), "n0 [label=\"n0\"");
            // An edge for every item but /p/n0.
            const std::vector<std::string> lines = Lines(batched);
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& l) {
                                        return l.find(" -> n") != std::string::npos;
                                    }),
                      static_cast<long>(kItems - 1));
        }
        EXPECT_TRUE(held == batched);  // megabytes: no diff printed
    }
}

}  // namespace
