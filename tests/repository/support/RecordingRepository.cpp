// The recording repository component (Recorder.h). One object plays repository, storage and
// stream; reads leave their values as they were, and no bytes are left. Only the calls whose
// arguments the database chooses record them.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Gorsk_IDisposable.h"
#include "Gorsk_IRefCounted.h"
#include "Gorsk_IRepository.h"
#include "Gorsk_IStorage.h"
#include "Gorsk_IStream.h"
#include "Recorder.h"

namespace {

using Gorsk::Status;
using Str = Vesk::StringBase<char>;

// Hands out itself as repository, storage and stream alike, so every pointer the database gets
// back is this one object. Each call appends a line to m_calls, and it answers kStoreError when
// its failing key was given to Fail.
class RecordingRepository final : public Gorsk::IRepository,
                                  public Gorsk::IStorage,
                                  public Gorsk::IStream,
                                  public Gorsk::IDisposable,
                                  public Gorsk::IRefCounted,
                                  public GorskTest::IRecorder {
public:
    // The recorder interface is answered without a record. Each of the four known ids records
    // "Query " plus its name and gives null when Fail was given that name, for example
    // Fail("IRepository"). Any other id records its text and gives null.
    BrokI::IInterface* QueryInterface(const Vesk::ClassId& id) override {
        if (id == Vesk::ClassId(GorskTest::kRecorderId)) return AsRecorder();
        // IObject is answered with the repository interface, as IRepository is.
        const struct {
            const char *id, *name;
            BrokI::IInterface* answer;
        } known[] = {
            {Gorsk::kIObjectId, "IObject", AsRepository()},
            {Gorsk::kIRepositoryId, "IRepository", AsRepository()},
            {Gorsk::kIDisposableId, "IDisposable", static_cast<Gorsk::IDisposable*>(this)},
            {Gorsk::kIRefCountedId, "IRefCounted", static_cast<Gorsk::IRefCounted*>(this)}};
        for (const auto& k : known)
            if (id == Vesk::ClassId(k.id))
                return Call(std::string("Query ") + k.name, k.name) == Status::kOk ? k.answer
                                                                                   : nullptr;
        Record("Query " + id.GetText());
        return nullptr;
    }

    // Records e.g. Open("test", "r", 3, &p, 0) as "Open test r 3 0". The failing key is "Open"
    // alone, so Fail("Open") fails it whatever the arguments.
    Status Open(const char* client, const Str& name, int mode, Gorsk::IRepository** opened,
                unsigned int reserved) override {
        return Hand(opened, "Open",
                    std::string(client) + " " + name + " " + std::to_string(mode) + " " +
                        std::to_string(reserved));
    }
    Status Close() override { return Call("Close"); }
    Status OpenStorage(const Str& name, int mode, Gorsk::IStorage** storage) override {
        return Hand(storage, "OpenStorage", name + " " + std::to_string(mode));
    }
    // The pointer is not recorded, since it can only be this object.
    Status ReleaseStorage(Gorsk::IStorage*) override { return Call("ReleaseStorage"); }
    Status OpenStream(const Str& name, int mode, Gorsk::IStream** stream) override {
        return Hand(stream, "OpenStream", name + " " + std::to_string(mode));
    }
    Status CloseStream(Gorsk::IStream*) override { return Call("CloseStream"); }
    Status ReadString(Str&) override { return Call("ReadString"); }
    Status WriteString(const Str&) override { return Call("WriteString"); }
    Status ReadByte(unsigned char&) override { return Call("ReadByte"); }
    Status WriteByte(unsigned char) override { return Call("WriteByte"); }
    Status ReadUInt32(std::uint32_t&) override { return Call("ReadUInt32"); }
    Status WriteUInt32(std::uint32_t) override { return Call("WriteUInt32"); }
    Status Flush() override { return Call("Flush"); }
    std::int64_t BytesLeft() const override { return 0; }
    void Dispose() override { Record("Dispose"); }
    // Nothing is counted. Release never deletes, because the object is the static instance.
    unsigned int AddRef() override { return Record("AddRef"), 1; }
    unsigned int Release() override { return Record("Release"), 0; }

    // The calls are moved out, leaving the list empty, so each check sees only the calls since the
    // last take. Failures set by Fail stay until Reset.
    std::vector<std::string> TakeCalls() override { return std::exchange(m_calls, {}); }
    void Fail(const std::string& call) override { m_failing.insert(call); }
    void Reset() override {
        m_calls.clear();
        m_failing.clear();
    }

    BrokI::IInterface* AsRepository() { return static_cast<Gorsk::IRepository*>(this); }
    BrokI::IInterface* AsRecorder() { return static_cast<GorskTest::IRecorder*>(this); }
    void Record(const std::string& call) { m_calls.push_back(call); }

private:
    // Records `line` and answers for `call`: kStoreError when it is to fail.
    Status Call(const std::string& line, const std::string& call = "") {
        // The line is recorded even when the call fails. The failing key is `call`, or the whole
        // line when `call` is empty; for argument-less calls that line is just the method name.
        Record(line);
        return m_failing.count(call.empty() ? line : call) ? Status::kStoreError : Status::kOk;
    }
    // Records the call and hands out this object as its result (null when it fails).
    template <typename Interface>
    Status Hand(Interface** result, const std::string& call, const std::string& arguments) {
        // The key is the bare method name, so arguments never decide failure. The out pointer is
        // written on failure too, as null.
        const Status status = Call(call + " " + arguments, call);
        *result = status == Status::kOk ? this : nullptr;
        return status;
    }
    std::vector<std::string> m_calls;
    std::set<std::string> m_failing;
};

// A function-local static gives one object. Every CreateInstance reaches it, and so does the
// recorder lookup. Its records and failures outlive each created instance until Reset.
RecordingRepository& Instance() {
    static RecordingRepository instance;
    return instance;
}

}  // namespace

// The repository class id records "CreateInstance" and returns the repository interface. The
// recorder class id returns the recorder without recording. A null or any other id gives null.
extern "C" __attribute__((visibility("default"))) BrokI::IInterface* BrokP_CreateInstance(
    const Vesk::ClassId* classId) {
    if (!classId) return nullptr;
    if (*classId == Vesk::ClassId(Gorsk::kRepositoryClassId)) {
        Instance().Record("CreateInstance");
        return Instance().AsRepository();
    }
    return *classId == Vesk::ClassId(GorskTest::kRecorderClassId) ? Instance().AsRecorder()
                                                                  : nullptr;
}
