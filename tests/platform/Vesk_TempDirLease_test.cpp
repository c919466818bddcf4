#include "Vesk_TempDirLease.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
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
    // The name of a directory inside the parent, and of its lock file.
    std::string NameOf(const Vesk::StringBase<char>& path) const {
        return std::string(path).substr(m_dir.Path().size() + 1);
    }
    std::string LockOf(const TempDirLease& lease) const { return NameOf(lease.Path()) + ".lock"; }

    TempDir m_dir;
};

// A lock is held by an open file, whichever process holds it, and the kernel lets it go with a
// holder that dies: an unlocked lock file is what a dead holder leaves. Its directory goes at
// the next lease; a live lease's and one without a lock file stay.
TEST_F(TempDirLeaseTest, DeadHoldersDirectoriesAreReclaimedLiveAndUnguardedOnesAreKept) {
    const std::string unguarded = NameOf(File::tmpnam(m_dir.Path().c_str()));
    // Dead holders: one with its lock in place and a stream in its directory, and two that died
    // while making their lease, before renaming the lock file, with and without the directory.
    ASSERT_TRUE(File::mkdir(m_dir / "vesk-dead00", false));
    ASSERT_TRUE(File::touchfile(m_dir / "vesk-dead00/stream"));
    ASSERT_TRUE(File::touchfile(m_dir / "vesk-dead00.lock"));
    ASSERT_TRUE(File::touchfile(m_dir / "vesk-abcdef.new"));
    ASSERT_TRUE(File::mkdir(m_dir / "vesk-abcdef", false));
    ASSERT_TRUE(File::touchfile(m_dir / "vesk-ghijkl.new"));
    auto live = std::make_unique<TempDirLease>(m_dir.Path().c_str());
    ASSERT_TRUE(File::touchfile(live->Path() + "/stream"));
    const std::string held = NameOf(live->Path());
    EXPECT_THAT(Listed(), UnorderedElementsAre(held, LockOf(*live), unguarded));
    {
        const TempDirLease mine(m_dir.Path().c_str());
        EXPECT_THAT(Listed(), UnorderedElementsAre(held, LockOf(*live), NameOf(mine.Path()),
                                                   LockOf(mine), unguarded));
        EXPECT_EQ(TempDirLease::Reclaim(m_dir.Path()), 0u);  // the live ones stay
    }
    EXPECT_THAT(Listed(), UnorderedElementsAre(held, LockOf(*live), unguarded));
    live.reset();  // a holder removes its own lease
    EXPECT_THAT(Listed(), UnorderedElementsAre(unguarded));
}

}  // namespace
