// Opening a database never passes a failure off as data. Every file operation of an opening,
// of the reads after it and of a change committed on top is made to fail in turn: the library
// either refuses with one of its exceptions or shows every item the file holds, and what a
// failed read hid is never lost by the next commit.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Qmx_CorrDb_Internal.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrMgr.h"
#include "TempDir.h"
#include "Vesk_FaultInjector.h"

namespace {

const auto kReadOnly = Qmx_CorrMgr::DB_READ_ONLY;
const auto kReadWrite = Qmx_CorrMgr::DB_READ_WRITE;
constexpr const char* kAdded = "added";

// The absolute name of every item beneath `container`, one a line, depth first.
std::string Names(Qmx_CorrContainer& container) {
    std::string names;
    for (Qmx_CorrManagedItem* item : container.GetItems()) names += item->GetAbsoluteName() + "\n";
    for (Qmx_CorrManagedContainer* child : container.GetContainers()) names += Names(*child);
    return names;
}

std::string NamesIn(const std::string& path) {
    Qmx_CorrMgr mgr(path, "", kReadOnly, nullptr);
    return Names(*mgr.GetTopContainer());
}

// `names` without the items a change added.
std::string WithoutAdded(const std::string& names) {
    std::istringstream lines(names);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 6 || line.compare(line.size() - 6, 6, "/added") != 0) kept += line + "\n";
    }
    return kept;
}

class OpenFault : public ::testing::Test {
protected:
    void SetUp() override {
        {
            Qmx_CorrMgr mgr(Db(), "", kReadWrite, nullptr);
            for (const std::string stage : {"rtl", "syn", "pnr"}) {
                Qmx_CorrContainer* container = mgr.GetTopContainer()->CreateContainer(stage);
                for (int i = 0; i < 3; ++i) container->CreateItem(stage + "_" + std::to_string(i));
            }
            mgr.Commit();
        }
        m_names = NamesIn(Db());
        ASSERT_EQ(WithoutAdded(m_names), m_names);
        ASSERT_NE(m_names.find("/syn/syn_2\n"), std::string::npos);
    }
    void TearDown() override { Vesk::FaultInjector::Disarm(); }

    std::string Db() const { return m_dir / "flow.cpd"; }

    TempDir m_dir;
    std::string m_names;  // of the committed database
};

TEST_F(OpenFault, EveryFailedOperationOfAReadIsRefusedOrShowsEverything) {
    unsigned tried = 0;
    for (unsigned n = 1;; ++n) {
        Vesk::FaultInjector::Arm(n);
        std::string names;
        bool refused = false;
        try {
            names = NamesIn(Db());
        } catch (const Qmx_CorrException::Base&) {
            refused = true;
        }
        const bool fired = Vesk::FaultInjector::Fired();
        Vesk::FaultInjector::Disarm();
        if (!fired) break;
        ++tried;
        if (!refused) {
            EXPECT_EQ(names, m_names) << "operation " << n << " failed unseen";
        }
    }
    RecordProperty("operations_failed", static_cast<int>(tried));
    // The file, the temporary copies of the streams and the items streams read afterwards.
    EXPECT_GE(tried, 20u);
}

// A container whose items stream failed to load must not take a new item as its only one: the
// commit would then write that list over the stored one.
TEST_F(OpenFault, EveryFailedOperationOfAChangeKeepsWhatWasCommitted) {
    const std::string committed = ReadFileBytes(Db());
    unsigned tried = 0;
    for (unsigned n = 1;; ++n) {
        WriteFileBytes(Db(), committed);
        Vesk::FaultInjector::Arm(n);
        try {
            Qmx_CorrMgr mgr(Db(), "", kReadWrite, nullptr);
            for (Qmx_CorrManagedContainer* stage : mgr.GetTopContainer()->GetContainers())
                stage->CreateItem(kAdded);
            mgr.Commit();
        } catch (const Qmx_CorrException::Base&) {
        }
        const bool fired = Vesk::FaultInjector::Fired();
        Vesk::FaultInjector::Disarm();
        const std::string names = NamesIn(Db());
        EXPECT_EQ(WithoutAdded(names), m_names) << "operation " << n;
        if (!fired) {
            EXPECT_NE(names, m_names) << "the change was not committed";
            break;
        }
        ++tried;
    }
    RecordProperty("operations_failed", static_cast<int>(tried));
    EXPECT_GE(tried, 30u);
}

// A file of no streams at all is what a new database starts from. (One that lost only its
// "info" is refused in both modes and left as it was: archive_corruption_test,
// MissingStreamsAreRefusedOrLeaveTheirObjectsOut.)
TEST_F(OpenFault, AFileOfNoStreamsOpensAsAnEmptyDatabase) {
    {
        Qmx_CorrDb_Internal file(m_dir / "empty.cpd");
        file.Commit();
    }
    Qmx_CorrMgr mgr(m_dir / "empty.cpd", "", kReadWrite, nullptr);
    EXPECT_TRUE(mgr.GetTopContainer()->GetItems().empty());
    EXPECT_TRUE(mgr.GetTopContainer()->GetContainers().empty());
}

}  // namespace
