// corrdb on databases kept in a project repository, built once per engine: QMX_REPOSITORY is
// the repository part of a database word (an SQLite file or a PostgreSQL URI).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RunCorrdb.h"
#include "TempDir.h"

namespace {

using ::testing::HasSubstr;

TEST(CorrdbRepository, ImportChecksInAndEveryCommandReadsTheStoredDatabase) {
    TempDir dir;
    const std::string repository = QMX_REPOSITORY;
    const std::string db = (repository.rfind("postgres", 0) == 0 ? "" : "repository:") +
                           (repository.empty() ? dir / "team.repo" : repository) + "#flow/" +
                           std::to_string(getpid());
    const std::string demo = dir / "demo.cpd";
    ASSERT_EQ(RunCorrdb({"demo", demo}).status, 0);
    const std::string input = RunCorrdb({"export", demo, "--format", "text"}).out;

    EXPECT_THAT(RunCorrdb({"ls", db, "/"}).err, HasSubstr("does not exist"));
    ASSERT_EQ(RunCorrdb({"import", db}, input).status, 0);
    const CorrdbResult same = RunCorrdb({"diff", demo, db});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    for (const std::vector<std::string>& question :
         {std::vector<std::string>{"ls", "/rtl/u_core/"},
          {"sources", "/pnr/u_core/alu/sum_reg[1]_placed", "--format", "tsv"},
          {"stats", "--top", "2"}}) {
        std::vector<std::string> onFile{question[0], demo}, onRepository{question[0], db};
        onFile.insert(onFile.end(), question.begin() + 1, question.end());
        onRepository.insert(onRepository.end(), question.begin() + 1, question.end());
        EXPECT_EQ(RunCorrdb(onRepository).out, RunCorrdb(onFile).out) << question[0];
    }

    // A failed import checks nothing in; a good one extends what is stored.
    const CorrdbResult bad = RunCorrdb({"import", db}, "item /x/a\nnonsense\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(RunCorrdb({"diff", demo, db}).status, 0);
    ASSERT_EQ(RunCorrdb({"import", db}, "rel /rtl/u_core/ctrl/en -> /x/new\n").status, 0);
    EXPECT_EQ(RunCorrdb({"diff", demo, db}).out,
              "+ explicit /rtl/u_core/ctrl/en -> /x/new\n+ container /x/\n");
    EXPECT_EQ(RunCorrdb({"diff", demo, db + "-none"}).status, 2);
}

}  // namespace
