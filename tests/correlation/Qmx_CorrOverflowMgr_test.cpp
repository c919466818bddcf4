// Both overflow managers against the same expectations: lists kept per (object, selector),
// streams in key order, and damaged streams refused without changing the manager.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Bytes.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrItemRelOverflowMgr.h"
#include "Qmx_CorrRelItemOverflowMgr.h"
#include "RecordIo.h"

namespace {

using qmxtest::Words;
using ::testing::ElementsAre;
using ::testing::ThrowsMessage;

// Objects are never dereferenced: the swizzler gives each fake address the handle it
// stands for, and refuses addresses it does not know, as a pool manager does.
template <class T>
class FakeSwizzler : public Qmx_CorrPtrSwizzlerT<T, unsigned int> {
public:
    unsigned int GetHandle(T* object) override {
        const auto handle = reinterpret_cast<std::uintptr_t>(object) / 8;
        if (handle == 0 || handle > 1000) throw std::out_of_range("unknown object");
        return static_cast<unsigned int>(handle);
    }
    T* GetPtr(unsigned int handle) override { return Object(handle); }
    static T* Object(unsigned int handle) {
        return reinterpret_cast<T*>(static_cast<std::uintptr_t>(handle) * 8);
    }
};

template <class Mgr>
class CorrOverflowMgrTest : public ::testing::Test {
protected:
    using Object = typename Mgr::Object;
    using Swizzler = FakeSwizzler<Object>;

    CorrOverflowMgrTest() : m_mgr(new Swizzler) {}
    static const Object* Obj(unsigned int handle) { return Swizzler::Object(handle); }

    std::string Archived(const Mgr& mgr) {
        return m_io.Written([&](Qmx_CorrStorage& storage) { mgr.Archive(storage); });
    }
    void Restore(Mgr& mgr, const std::string& bytes) {
        m_io.Load(bytes);
        mgr.Restore(m_io.storage);
    }
    // Restoring `bytes` is refused with the database name and leaves the manager as it was.
    void ExpectRefused(const std::string& bytes, const std::string& why) {
        const std::string before = Archived(m_mgr);
        EXPECT_THAT([&] { Restore(m_mgr, bytes); },
                    ThrowsMessage<Qmx_CorrException::InvalidDatabaseFormat>(
                        qmxtest::InvalidFormat("db.cpd")))
            << why;
        EXPECT_EQ(Archived(m_mgr), before) << why;
    }

    qmxtest::RecordIo m_io{"db.cpd"};
    Mgr m_mgr;
};

using Managers = ::testing::Types<Qmx_CorrItemRelOverflowMgr, Qmx_CorrRelItemOverflowMgr>;
TYPED_TEST_SUITE(CorrOverflowMgrTest, Managers);

// Lists are kept per (object, selector) and written in key order; restoring replaces the lists
// the stream names and keeps the others.
TYPED_TEST(CorrOverflowMgrTest, ListsAreKeptPerKeyWrittenInKeyOrderAndRestored) {
    auto& mgr = this->m_mgr;
    EXPECT_EQ(this->Archived(mgr), Words({0, 0}));
    mgr.SetList(this->Obj(9), 0, {11, 12, 13});
    mgr.SetList(this->Obj(5), 1, {258, 0xFFFFFFFFu});
    mgr.SetList(this->Obj(5), 0, {1, 2});
    EXPECT_THAT(mgr.SetList(this->Obj(5), 0, {7, 3, 7}), ElementsAre(7, 3, 7));
    mgr.SetList(this->Obj(6), 0, {4, 4});
    mgr.RemoveLists(this->Obj(6));
    const std::string stream = this->Archived(mgr);
    EXPECT_EQ(stream,
              Words({0, 3, 5, 0, 3, 7, 3, 7, 5, 1, 2, 258, 0xFFFFFFFFu, 9, 0, 3, 11, 12, 13}));

    TypeParam reopened(new typename TestFixture::Swizzler);
    reopened.SetList(this->Obj(5), 0, {1});
    reopened.SetList(this->Obj(2), 1, {2, 2, 2});
    this->Restore(reopened, stream);
    EXPECT_THAT(reopened.GetList(this->Obj(5), 0), ElementsAre(7, 3, 7));
    EXPECT_THAT(reopened.GetList(this->Obj(5), 1), ElementsAre(258, 0xFFFFFFFFu));
    EXPECT_THAT(reopened.GetList(this->Obj(2), 1), ElementsAre(2, 2, 2));
    reopened.RemoveLists(this->Obj(2));
    EXPECT_EQ(this->Archived(reopened), stream);
}

TYPED_TEST(CorrOverflowMgrTest, DamagedStreamsAreRefusedAndChangeNothing) {
    this->m_mgr.SetList(this->Obj(3), 0, {1, 2, 3});
    const std::string good = Words({0, 2, 5, 0, 3, 7, 3, 7, 6, 1, 0});
    this->ExpectRefused(Words({1, 0}), "format 1");
    this->ExpectRefused(Words({0, 0xFFFFFFFFu}), "absurd entry count");
    this->ExpectRefused(Words({0, 1, 5, 0, 0x40000000u, 1}), "absurd element count");
    this->ExpectRefused(Words({0, 1, 5, 2, 0}), "selector 2");
    this->ExpectRefused(Words({0, 2, 6, 0, 0, 5, 0, 0}), "keys out of order");
    this->ExpectRefused(Words({0, 2, 5, 1, 0, 5, 1, 0}), "key twice");
    this->ExpectRefused(good + Words({0}), "bytes after the last entry");
    for (std::size_t length = 0; length < good.size(); ++length) {
        this->ExpectRefused(good.substr(0, length), "cut at " + std::to_string(length));
    }
    this->Restore(this->m_mgr, good);
    EXPECT_THAT(this->m_mgr.GetList(this->Obj(5), 0), ElementsAre(7, 3, 7));
    EXPECT_THAT(this->m_mgr.GetList(this->Obj(3), 0), ElementsAre(1, 2, 3));
}

}  // namespace
