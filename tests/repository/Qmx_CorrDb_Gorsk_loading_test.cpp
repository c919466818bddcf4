// Loading the repository component: the program starts without a component path, so the
// test decides where the factory looks. GORSK_COMPONENT_DIR is where the build puts the real
// component.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "GorskStreams.h"
#include "Qmx_CorrDb_Gorsk.h"
#include "Qmx_CorrException.h"
#include "TempDir.h"
#include "Vesk_File.h"

namespace {

using ::testing::StrEq;
using ::testing::ThrowsMessage;

void SetComponentPath(const std::string& path) { ::setenv("QMX_COMPONENT_PATH", path.c_str(), 1); }

TEST(CorrDbGorskLoading, MissingOrInvalidComponentGivesCannotReadDatabaseUntilOneLoads) {
    TempDir empty;
    TempDir broken;
    WriteFileBytes(broken / "libGorsk_Repository.so", "not a shared library\n");
    const std::string repository = broken / "projects.repo";
    const std::string refusal = "Qmx_CorrException::CannotReadDatabase. Unable to read '" +
                                repository + "': the repository component could not be loaded.\n";

    for (const std::string& path : {empty.Path(), broken.Path()}) {
        SetComponentPath(path);
        EXPECT_THAT([&] { Qmx_CorrDb_Gorsk db(repository, "corr"); },
                    ThrowsMessage<Qmx_CorrException::CannotReadDatabase>(StrEq(refusal)))
            << path;
    }
    EXPECT_FALSE(Vesk::File::exist(repository));

    // A failed load is not remembered: with the real component behind a missing directory and
    // the broken one, the next database loads it.
    SetComponentPath(empty / "missing:" + broken.Path() + ":" + GORSK_COMPONENT_DIR);
    Qmx_CorrDb_Gorsk db(repository, "corr");
    qmxtest::WriteStream(db, "info", "5");
    EXPECT_EQ(qmxtest::ReadStream(db, "info"), "5");
    EXPECT_TRUE(Vesk::File::exist(repository));
}

}  // namespace
