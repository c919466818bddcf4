// What the repository-backed database asks of its component, and in which order, seen
// through the recording stand-in component (support/Recorder.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BrokP_Factory.h"
#include "Bytes.h"
#include "Qmx_CorrDb_Gorsk.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrStream.h"
#include "Recorder.h"

namespace {

using Qmx_CorrException::CannotReadDatabase;
using Qmx_CorrException::CannotWriteDatabase;
using ::testing::ElementsAreArray;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using Calls = std::vector<std::string>;

const char* const kRepository = "projects.repo";

// The calls of opening a database whose component does everything asked, and of letting it go.
const Calls kOpening = {"CreateInstance", "Query IRepository",
                        "Open Qmx_CorrDb_Gorsk projects.repo 43 0", "OpenStorage corr 43"};
const Calls kClosing = {"ReleaseStorage", "Close"};
const Calls kReleasing = {"Query IObject", "Query IDisposable", "Dispose"};

Calls Join(std::vector<Calls> parts) {
    Calls joined;
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

class CorrDbGorskCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(BrokP::Factory::LoadLibraryFactory("libGorsk_Repository"));
        m_recorder = static_cast<GorskTest::IRecorder*>(
            BrokP::Factory::CreateInstance(Vesk::ClassId(GorskTest::kRecorderClassId)));
        ASSERT_NE(m_recorder, nullptr);
        m_recorder->Reset();
    }
    std::unique_ptr<Qmx_CorrDb_Gorsk> OpenDb() {
        return std::make_unique<Qmx_CorrDb_Gorsk>(kRepository, "corr");
    }
    Calls Taken() { return m_recorder->TakeCalls(); }

    GorskTest::IRecorder* m_recorder = nullptr;
};

// Whatever step fails, what was done is undone, and the instance is released through the
// first lifetime interface it offers.
TEST_F(CorrDbGorskCalls, FailedStepsAreUndoneAndTheInstanceReleasedThroughWhatItOffers) {
    const struct {
        Calls failing, calls;
        std::string reason;  // empty: the database opens
    } cases[] = {
        {{}, Join({kOpening, kClosing, kReleasing}), ""},
        {{"IDisposable"},
         Join({kOpening,
               kClosing,
               {"Query IObject", "Query IDisposable", "Query IRefCounted", "Release"}}),
         ""},
        {{"IDisposable", "IRefCounted"},
         Join({kOpening, kClosing, {"Query IObject", "Query IDisposable", "Query IRefCounted"}}),
         ""},
        {{"IObject"}, Join({kOpening, kClosing, {"Query IObject"}}), ""},
        {{"IRepository"},
         Join({{kOpening[0], kOpening[1]}, kReleasing}),
         "the repository component could not be loaded"},
        {{"Open"},
         Join({{kOpening[0], kOpening[1], kOpening[2]}, kReleasing}),
         "the repository does not open (status "},
        {{"OpenStorage"},
         Join({kOpening, {"Close"}, kReleasing}),
         "storage 'corr' does not open (status "},
    };
    for (const auto& c : cases) {
        m_recorder->Reset();
        for (const std::string& call : c.failing) m_recorder->Fail(call);
        if (c.reason.empty()) {
            OpenDb().reset();
        } else {
            EXPECT_THAT([&] { OpenDb(); }, ThrowsMessage<CannotReadDatabase>(
                                               qmxtest::Unreadable(kRepository, c.reason)));
        }
        EXPECT_THAT(Taken(), ElementsAreArray(c.calls)) << ::testing::PrintToString(c.failing);
    }
}

// A failed call is reported, and a stream left open is closed before the storage.
TEST_F(CorrDbGorskCalls, StreamFailuresAreReportedAndStreamsLeftOpenAreClosedFirst) {
    auto db = OpenDb();
    m_recorder->Fail("OpenStream");
    EXPECT_EQ(db->OpenStream("info", 6), nullptr);
    m_recorder->Reset();
    Qmx_CorrStream* lost = db->OpenStream("lost", 6);
    ASSERT_NE(lost, nullptr);
    m_recorder->Fail("WriteUInt32");
    m_recorder->Fail("CloseStream");
    EXPECT_THAT([&] { lost->WriteUINT32(7); },
                ThrowsMessage<CannotWriteDatabase>(StrEq(
                    "Qmx_CorrException::CannotWriteDatabase. Unable to write 'projects.repo'.\n")));
    EXPECT_THROW(db->CloseStream(lost), CannotWriteDatabase);
    m_recorder->Reset();
    ASSERT_NE(db->OpenStream("left", 6), nullptr);
    db.reset();
    EXPECT_THAT(Taken(), ElementsAreArray(
                             Join({{"OpenStream left 18", "CloseStream"}, kClosing, kReleasing})));
}

}  // namespace
