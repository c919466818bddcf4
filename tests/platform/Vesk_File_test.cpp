/*
 * Checks two parts of Vesk::File: directories made by tmpnam are unique, owner-only (mode 0700),
 * placed under the given parent or TMPDIR, and removed whole by remove_r. It also checks that the
 * fault injector fails only the armed file operation. TearDown disarms the injector so that a
 * failed assertion cannot leave later tests' file operations failing.
 */
#include "Vesk_File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "TempDir.h"
#include "Vesk_FaultInjector.h"
#include "Vesk_IOException.h"
#include "Vesk_Stream.h"

namespace {

using Vesk::FaultInjector;
using Vesk::File;
using Str = Vesk::StringBase<char>;

class VeskFileTest : public ::testing::Test {
protected:
    void TearDown() override { FaultInjector::Disarm(); }
    TempDir m_dir;
};

// Temporary directories are fresh and private; without a parent, TMPDIR says where.
TEST_F(VeskFileTest, TemporaryDirectoriesAreFreshPrivateRemovedWholeAndHonourTmpdir) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const Str dir = File::tmpnam(m_dir.Path().c_str());
        EXPECT_EQ(dir.compare(0, m_dir.Path().size(), m_dir.Path()), 0);
        EXPECT_TRUE(seen.insert(dir).second) << dir;
        struct stat info;
        ASSERT_EQ(::stat(dir.c_str(), &info), 0);
        // Only the permission bits are compared, so file-type bits in st_mode do not matter.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    const Str dir = *seen.begin();
    ASSERT_TRUE(File::mkdir(dir + "/a/b/c", true) && File::touchfile(dir + "/a/b/c/f"));
    EXPECT_TRUE(File::remove_r(dir + "/"));
    EXPECT_FALSE(File::exist(dir));
    // With a null parent, tmpnam must place the directory under tmp's path.
    const ScopedTmpdir tmp(m_dir / "tmp");
    const Str inTmp = File::tmpnam(nullptr);
    EXPECT_EQ(inTmp.compare(0, tmp.Path().size(), tmp.Path()), 0);
}

TEST_F(VeskFileTest, FaultInjectorFailsExactlyTheArmedOperation) {
    // Open, write, flush, sync, close, rename: whether every one succeeded.
    const auto writeAndRename = [&] {
        Vesk::Stream* out = File::open(m_dir / "f", File::kWrite, true);
        if (!out) return false;
        bool done = true;
        try {
            out->write("abc", 3);
            out->sync();
        } catch (const Vesk::IOException& e) {
            EXPECT_EQ(e.getKind(), Vesk::IOException::kSystemError);
            done = false;
        }
        // close comes first in the && so the stream is closed even after a failed write or sync.
        done = File::close(out) && done;
        return File::rename_f(m_dir / "f", m_dir / "g") && done;
    };
    // Arm(0) fails nothing and counts the six operations of a clean run.
    FaultInjector::Arm(0);
    EXPECT_TRUE(writeAndRename());
    const unsigned count = FaultInjector::Count();
    EXPECT_EQ(count, 6u);
    // Each n fails only the nth operation. For example, n = 6 lets the first five succeed and
    // fails the rename.
    for (unsigned n = 1; n <= count; ++n) {
        FaultInjector::Arm(n);
        EXPECT_FALSE(writeAndRename()) << "operation " << n;
        EXPECT_TRUE(FaultInjector::Fired());
    }
    FaultInjector::Disarm();
    EXPECT_TRUE(writeAndRename());
}

}  // namespace
