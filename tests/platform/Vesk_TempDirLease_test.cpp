#include "Vesk_TempDirLease.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "Vesk_File.h"

namespace {

using ::testing::UnorderedElementsAre;
using Vesk::File;
using Vesk::TempDirLease;

class TempDirLeaseTest : public ::testing::Test {
protected:
    // Files and directories in the parent.
    std::vector<std::string> Listed() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // The name of a leased directory inside the parent.
    std::string NameOf(const TempDirLease& lease) const {
        return std::string(lease.Path()).substr(m_dir.Path().size() + 1);
    }

    // A child that takes a lease, reports its name through a pipe, puts a file into the
    // directory and then either dies at once without removing anything or waits until the
    // parent closes `hold`. Returns the child's pid.
    pid_t LeaseInChild(bool dieAtOnce, int hold[2], std::string& name) {
        int report[2];
        if (::pipe(report) != 0) std::abort();
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            ::close(hold[1]);
            auto* lease = new TempDirLease(m_dir.Path().c_str());  // never removed when dying
            File::touchfile(lease->Path() + "/stream");
            const std::string mine = NameOf(*lease);
            if (::write(report[1], mine.data(), mine.size()) < 0) ::_exit(3);
            ::close(report[1]);
            if (dieAtOnce) ::_exit(0);
            char byte;
            while (::read(hold[0], &byte, 1) > 0) {
            }
            delete lease;
            ::_exit(0);
        }
        ::close(report[1]);
        char buffer[64];
        const ssize_t got = ::read(report[0], buffer, sizeof buffer);
        ::close(report[0]);
        name.assign(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
        return child;
    }

    TempDir m_dir;
};

TEST_F(TempDirLeaseTest, DeadHoldersDirectoriesAreReclaimedLiveAndUnguardedOnesAreKept) {
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    std::string dead, live;
    const pid_t liveChild = LeaseInChild(false, hold, live);
    const pid_t deadChild = LeaseInChild(true, hold, dead);
    ASSERT_EQ(::waitpid(deadChild, nullptr, 0), deadChild);
    ::close(hold[0]);
    const std::string unguarded =
        std::string(File::tmpnam(m_dir.Path().c_str())).substr(m_dir.Path().size() + 1);
    // A holder that died while making its lease: a lock file not yet renamed, with and
    // without its directory.
    ASSERT_TRUE(File::touchfile(m_dir / "vesk-abcdef.new"));
    ASSERT_TRUE(File::mkdir(m_dir / "vesk-abcdef", false));
    ASSERT_TRUE(File::touchfile(m_dir / "vesk-ghijkl.new"));
    ASSERT_EQ(Listed().size(), 8u);
    {
        const TempDirLease mine(m_dir.Path().c_str());
        EXPECT_THAT(Listed(), UnorderedElementsAre(live, live + ".lock", NameOf(mine),
                                                   NameOf(mine) + ".lock", unguarded));
        EXPECT_EQ(TempDirLease::Reclaim(m_dir.Path()), 0u);  // the live ones stay
    }
    EXPECT_THAT(Listed(), UnorderedElementsAre(live, live + ".lock", unguarded));

    ::close(hold[1]);  // the live child removes its own lease and ends
    ASSERT_EQ(::waitpid(liveChild, nullptr, 0), liveChild);
    EXPECT_THAT(Listed(), UnorderedElementsAre(unguarded));
}

}  // namespace
