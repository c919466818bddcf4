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
using ::testing::StrEq;
using ::testing::ThrowsMessage;

const char* const kRepository = "projects.repo";

// The calls of opening a database whose component does everything asked, and of letting it go,
// each ending in "; ".
const std::string kCreating = "CreateInstance; Query IRepository; ";
const std::string kOpening = kCreating + "Open Qmx_CorrDb_Gorsk projects.repo 43 0; ";
const std::string kStorage = "OpenStorage corr 43; ";
const std::string kClosing = "ReleaseStorage; Close; ";
const std::string kReleasing = "Query IObject; Query IDisposable; Dispose; ";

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
    // The calls since the last look, each ending in "; ".
    std::string Taken() {
        std::string calls;
        for (const std::string& call : m_recorder->TakeCalls()) calls += call + "; ";
        return calls;
    }

    GorskTest::IRecorder* m_recorder = nullptr;
};

// Whatever step fails, what was done is undone, and the instance is released through the
// first lifetime interface it offers.
TEST_F(CorrDbGorskCalls, FailedStepsAreUndoneAndTheInstanceReleasedThroughWhatItOffers) {
    const std::string kOpened = kOpening + kStorage + kClosing;
    const struct {
        std::vector<std::string> failing;
        std::string calls, reason;  // no reason: the database opens
    } cases[] = {
        {{}, kOpened + kReleasing, ""},
        {{"IDisposable"},
         kOpened + "Query IObject; Query IDisposable; Query IRefCounted; Release; ",
         ""},
        {{"IObject"}, kOpened + "Query IObject; ", ""},
        {{"IRepository"}, kCreating + kReleasing, "the repository component could not be loaded"},
        {{"Open"}, kOpening + kReleasing, "the repository does not open (status "},
        {{"OpenStorage"},
         kOpening + kStorage + "Close; " + kReleasing,
         "storage 'corr' does not open (status "},
    };
    for (const auto& c : cases) {
        m_recorder->Reset();
        for (const std::string& call : c.failing) m_recorder->Fail(call);
        if (c.reason.empty())
            OpenDb().reset();
        else
            EXPECT_THAT([&] { OpenDb(); }, ThrowsMessage<CannotReadDatabase>(
                                               qmxtest::Unreadable(kRepository, c.reason)));
        EXPECT_EQ(Taken(), c.calls) << ::testing::PrintToString(c.failing);
    }
}

// A failed call is reported, and a stream left open is closed before the storage.
TEST_F(CorrDbGorskCalls, StreamFailuresAreReportedAndStreamsLeftOpenAreClosedFirst) {
    auto db = OpenDb();
    Qmx_CorrStream* lost = db->OpenStream("lost", 6);
    ASSERT_NE(lost, nullptr);
    for (const char* call : {"OpenStream", "WriteUInt32", "CloseStream"}) m_recorder->Fail(call);
    EXPECT_EQ(db->OpenStream("info", 6), nullptr);
    EXPECT_THAT([&] { lost->WriteUINT32(7); },
                ThrowsMessage<CannotWriteDatabase>(StrEq(
                    "Qmx_CorrException::CannotWriteDatabase. Unable to write 'projects.repo'.\n")));
    EXPECT_THROW(db->CloseStream(lost), CannotWriteDatabase);
    m_recorder->Reset();
    ASSERT_NE(db->OpenStream("left", 6), nullptr);
    db.reset();
    EXPECT_EQ(Taken(), "OpenStream left 18; CloseStream; " + kClosing + kReleasing);
}

}  // namespace
