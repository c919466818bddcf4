// The lineage views of corrdb as a user runs them: bounded searches against the library's own
// answers, the chains path finds, the shape stats reports and what diff tells apart, on graphs
// small enough to know by hand and on one big enough that the streaming commands flush.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunCorrdb.h"
#include "TempDir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// /a/ {x, y} with an empty /a/v/, /b/ {z}, /c/ {w}, /d/ {z_p}: z from x and y, w from z and
// from y, and /d/ maps to /b/ by dropping "_p".
const char* const kSmallGraph =
    "container /a/v/\nrel /a/x /a/y -> /b/z\nrelprop step string map\nrel /b/z -> /c/w\n"
    "rel /a/y -> /c/w\nitem /d/ z_p\nirel /b/ /d/ both nocreate \"_p$\" \"\"\n"
    "prop /a/x width int 8\nprop /a/ team string core\n";

using CorrdbViewsTest = CorrdbFixture;

// A depth bounds the search (the unbounded walk against the library is in corrdb_test), and
// tsv reports each item's depth.
TEST_F(CorrdbViewsTest, BoundedSearchesReportDepth) {
    const std::string demo = Demo();
    EXPECT_EQ(Ok({"sources", demo, "/pnr/u_core/alu/sum_reg[1]_placed"}),
              Ok({"sources", demo, "/pnr/u_core/alu/sum_reg[1]_placed", "--beneath", "/"}));
    EXPECT_THAT(
        Ok({"sources", demo, "/pnr/u_core/alu/sum_reg[1]_placed", "--depth", "2", "--format",
            "tsv"}),
        ElementsAre("name\tdepth", "/syn/u_core/alu/sum_reg[1]\t1", "/rtl/u_core/alu/op_a[1]\t2",
                    "/rtl/u_core/alu/op_b[1]\t2", "/syn/u_core/alu/carry_chain\t2"));
    EXPECT_THAT(Ok({"derived", demo, "/rtl/u_core/ctrl/en", "--immediate", "--format", "json"}),
                ElementsAre("[", "  {\"name\": \"/syn/u_core/ctrl/en_buf_0\"},",
                            "  {\"name\": \"/syn/u_core/ctrl/en_buf_1\"}", "]"));
    EXPECT_THAT(Ok({"derived", demo, "/rtl/u_core/ctrl/en", "--depth", "2", "--in", "/pnr/"}),
                ElementsAre());
    EXPECT_THAT(
        Ok({"derived", demo, "/rtl/u_core/ctrl/en", "--depth", "0", "--count", "--format", "json"}),
        ElementsAre("{", "  \"count\": 0", "}"));
    // As in the library, an item with relationships of its own takes no implicit step.
    const std::string mixed = Imported(
        "mixed.cpd", "item /b/z\nrel /c/w -> /d/z_p\nirel /b/ /d/ both nocreate \"_p$\" \"\"\n");
    EXPECT_THAT(Ok({"sources", mixed, "/d/z_p", "--depth", "2"}), ElementsAre("/c/w"));
}

// Each line: the path's number, the step's, and the step; no path is a failure.
TEST_F(CorrdbViewsTest, PathFindsShortestChainsInEitherDirection) {
    const std::string db = Imported("g.cpd", kSmallGraph);
    const std::string none = "corrdb: no lineage path between ";
    const struct {
        std::string args;
        std::vector<std::string> lines;
        std::string err;
    } cases[] = {
        {"/c/w /a/x", {"1 1 /c/w <- /b/z explicit", "1 2 /b/z <- /a/x explicit"}, ""},
        {"/a/x /c/w", {"1 1 /a/x -> /b/z explicit", "1 2 /b/z -> /c/w explicit"}, ""},
        {"/c/w /a/y --all",
         {"1 1 /c/w <- /a/y explicit", "2 1 /c/w <- /b/z explicit", "2 2 /b/z <- /a/y explicit"},
         ""},
        {"/c/w /a/y --all --max 1", {"1 1 /c/w <- /a/y explicit"}, ""},
        {"/c/w /a/y --all --depth 1", {"1 1 /c/w <- /a/y explicit"}, ""},
        {"/d/z_p /a/y", {"1 1 /d/z_p <- /b/z implicit /b/ /d/", "1 2 /b/z <- /a/y explicit"}, ""},
        {"/d/z_p /b/z --format json",
         {"[",
          "  {\"path\": 1, \"step\": 1, \"from\": \"/d/z_p\", \"relation\": \"<-\", \"to\": "
          "\"/b/z\", \"kind\": \"implicit\", \"name\": \"\", \"source\": \"/b/\", "
          "\"destination\": \"/d/\"}",
          "]"},
         ""},
        {"/a/x /a/y", {}, none + "/a/x and /a/y\n"},
        {"/c/w /a/x --depth 1", {}, none + "/c/w and /a/x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CorrdbResult result = RunCorrdb(Words("path " + db + " " + c.args));
        EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
        EXPECT_THAT(Lines(result.out), ElementsAreArray(c.lines));
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(CorrdbViewsTest, StatsCountsContainersFanAndHubs) {
    const std::string db = Imported("g.cpd", kSmallGraph);
    EXPECT_THAT(Ok({"stats", db, "--top", "3"}),
                ElementsAre("container / items 0 containers 4 explicit 0",
                            "container /a/ items 2 containers 1 explicit 2",
                            "container /a/v/ items 0 containers 0 explicit 0",
                            "container /b/ items 1 containers 0 explicit 2",
                            "container /c/ items 1 containers 0 explicit 2",
                            "container /d/ items 1 containers 0 explicit 0",
                            "total items 5 containers 6 explicit 3", "fan-in 0 3", "fan-in 1 0",
                            "fan-in 2-3 2", "fan-out 0 2", "fan-out 1 2", "fan-out 2-3 1",
                            "top-fan-out /a/y 2", "top-fan-out /a/x 1", "top-fan-out /b/z 1",
                            "top-fan-in /b/z 2", "top-fan-in /c/w 2"));
    // Beneath /c/ a relationship counts where one of its items is.
    EXPECT_THAT(Ok({"stats", db, "--root", "/c", "--top", "0", "--format", "tsv"}),
                ElementsAre("key\tvalue", "containers.0.container\t/c/", "containers.0.items\t1",
                            "containers.0.containers\t0", "containers.0.explicit\t2",
                            "total.items\t1", "total.containers\t1", "total.explicit\t2",
                            "fan_in.0.bucket\t0", "fan_in.0.items\t0", "fan_in.1.bucket\t1",
                            "fan_in.1.items\t0", "fan_in.2.bucket\t2-3", "fan_in.2.items\t1",
                            "fan_out.0.bucket\t0", "fan_out.0.items\t1"));
}

TEST_F(CorrdbViewsTest, DiffListsChangesAndExitsLikeDiff) {
    const std::string a = Imported("a.cpd", kSmallGraph);
    const std::string b = Imported(
        "b.cpd",
        "container /a/u/\nrel /a/x /a/y -> /b/z\nrelprop step string route\nrel /b/z -> /c/w\n"
        "rel /a/y -> /c/w\nrel /c/w -> /b/z\nprop /a/x width int 9\nprop /a/x color string red\n"
        "item /a/new\nitem /d/ z_p\n");
    EXPECT_THAT(
        Ok({"diff", a, b}, 1),
        ElementsAre("- container /a/ property team \"core\"", "+ item /a/new",
                    "+ item /a/x property color \"red\"", "~ item /a/x property width 8 -> 9",
                    "~ explicit /a/x /a/y -> /b/z property step \"map\" -> \"route\"",
                    "+ container /a/u/", "- container /a/v/", "+ explicit /c/w -> /b/z",
                    "- implicit /b/ SRC <-> DST /d/ transform \"_p$\" to \"\""));
    EXPECT_THAT(Ok({"diff", b, a, "--format", "tsv"}, 1),
                ::testing::Contains("~\titem\t/a/x\twidth\t9\t8"));
    EXPECT_THAT(Ok({"diff", a, a, "--format", "json"}), ElementsAre("[]"));
    const CorrdbResult missing = RunCorrdb({"diff", a, Path("none.cpd")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "corrdb: no such file: " + Path("none.cpd") + "\n");
}

// Enough items that stats and diff flush their managers between containers: what they report
// after a flush must be what was there before it.
TEST_F(CorrdbViewsTest, StreamingCommandsSurviveFlushes) {
    constexpr int kItems = 9000;
    std::string input;
    for (int i = 0; i < kItems; ++i) {
        const std::string n = std::to_string(i);
        input += "rel /big/c0/i" + n + " -> /big/c1/i" + n + "\nrel /big/c1/i" + n +
                 " -> /big/c2/i" + n + "\n";
    }
    const std::string a = Imported("a.cpd", input);
    const std::string b = Imported(
        "b.cpd", input + "rel /big/c2/i5 -> /big/c0/i7\n" + "prop /big/c2/i8999 p int 1\n");
    const std::vector<std::string> stats = Ok({"stats", a, "--top", "0"});
    EXPECT_THAT(std::vector<std::string>(stats.end() - 5, stats.end()),
                ElementsAre("total items 27000 containers 5 explicit 18000", "fan-in 0 9000",
                            "fan-in 1 18000", "fan-out 0 9000", "fan-out 1 18000"));
    EXPECT_THAT(Ok({"diff", a, b}, 1), ElementsAre("+ explicit /big/c2/i5 -> /big/c0/i7",
                                                   "+ item /big/c2/i8999 property p 1"));
}

}  // namespace
