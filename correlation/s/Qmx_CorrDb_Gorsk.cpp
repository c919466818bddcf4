#include "Qmx_CorrDb_Gorsk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <typeinfo>

#include "BrokP_Factory.h"
#include "Gorsk_ICommittable.h"
#include "Gorsk_IDisposable.h"
#include "Gorsk_IRefCounted.h"
#include "Gorsk_IRepository.h"
#include "Gorsk_IStorage.h"
#include "Qmx_CorrDbg.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrStream_Gorsk.h"
#include "Vesk_ClassId.h"

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrDb_Gorsk";
constexpr const char* kRevision = "1";

constexpr const char* kComponentLibrary = "libGorsk_Repository";
constexpr const char* kClientName = "Qmx_CorrDb_Gorsk";
// Read, write, create when missing, shared with other clients (Gorsk_AccessMode.h); or only
// read, shared.
constexpr int kRepositoryAccess = 43;
constexpr int kRepositoryReadAccess = 33;

constexpr int kAccessRead = 1;
constexpr int kAccessWrite = 2;
constexpr int kAccessTruncate = 16;

// The component's stream access value for an open mode of Qmx_CorrDb; the portable bit has
// no counterpart.
int AccessMode(int mode) {
    int access = 0;
    if (mode & Qmx_CorrDb::kRead) access |= kAccessRead;
    if (mode & Qmx_CorrDb::kWrite) access |= kAccessWrite;
    if (mode & Qmx_CorrDb::kTruncate) access |= kAccessTruncate;
    return access;
}

// A failed load is tried again by the next database; a successful one is not repeated. The
// factory guards its own list, so threads that load at once need nothing more.
std::atomic<bool> g_componentLoaded{false};

bool LoadComponent() {
    if (!g_componentLoaded.load()) {
        g_componentLoaded.store(BrokP::Factory::LoadLibraryFactory(kComponentLibrary));
    }
    return g_componentLoaded.load();
}

// `name` without any password it carries: the user information of a URI loses its
// ":password" part, and a "password=" parameter goes whole, so that no message or trace ever
// shows one. A server engine's component takes its secrets from its usual places instead.
Vesk::StringBase<char> WithoutPassword(const Vesk::StringBase<char>& name) {
    std::string text(name.c_str(), name.size());
    const std::size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        const std::size_t authority = scheme + 3;
        const std::size_t end = std::min(text.find_first_of("/?#", authority), text.size());
        const std::size_t at = text.rfind('@', end);
        const std::size_t colon = text.find(':', authority);
        if (at != std::string::npos && at >= authority && colon < at) {
            text.erase(colon, at - colon);
        }
    }
    for (std::size_t key = text.find("password="); key != std::string::npos;
         key = text.find("password=", key)) {
        const bool starts = key == 0 || std::strchr("?& \t", text[key - 1]) != nullptr;
        if (!starts) {
            ++key;
            continue;
        }
        const std::size_t value = text.find_first_of("& \t", key);
        // Keep the separator before the parameter only when nothing follows it.
        const std::size_t from = value == std::string::npos && key > 0 ? key - 1 : key;
        text.erase(from, value == std::string::npos ? std::string::npos : value + 1 - from);
    }
    return Vesk::StringBase<char>(text.c_str(), text.size());
}

BrokI::IInterface* Query(BrokI::IInterface* object, const char* interfaceId) {
    return object ? object->QueryInterface(Vesk::ClassId(interfaceId)) : nullptr;
}

// The component's instance through its repository interface, or null.
Gorsk::IRepository* FindRepository(BrokI::IInterface* instance) {
    return static_cast<Gorsk::IRepository*>(Query(instance, Gorsk::kIRepositoryId));
}

// Releases a component object: through its one-owner lifetime interface, or else through the
// reference-counted one, both reached from its base interface. Nothing when neither is there.
void ReleaseObject(BrokI::IInterface* object) {
    BrokI::IInterface* const base = Query(object, Gorsk::kIObjectId);
    if (!base) return;
    if (BrokI::IInterface* disposable = Query(base, Gorsk::kIDisposableId)) {
        static_cast<Gorsk::IDisposable*>(disposable)->Dispose();
    } else if (BrokI::IInterface* counted = Query(base, Gorsk::kIRefCountedId)) {
        static_cast<Gorsk::IRefCounted*>(counted)->Release();
    }
}

// What a refusal of the repository or the storage says of the component's answer.
std::string Refusal(const char* what, Gorsk::Status status) {
    if (status == Gorsk::Status::kNotFound) return std::string(what) + " does not exist";
    return Qmx_CorrException::Reason("%s does not open (status %d)", what,
                                     static_cast<int>(status));
}

}  // namespace

Qmx_CorrDb_Gorsk::Qmx_CorrDb_Gorsk(const Vesk::StringBase<char>& name,
                                   const Vesk::StringBase<char>& storageName, Access access)
    : m_name(WithoutPassword(name)),
      m_storageName(storageName),
      m_repository(nullptr),
      m_repoStorage(nullptr) {
    LoadComponent();
    static const Vesk::ClassId kRepositoryClass(Gorsk::kRepositoryClassId);
    BrokI::IInterface* const instance = BrokP::Factory::CreateInstance(kRepositoryClass);
    m_repository = FindRepository(instance);
    if (!m_repository) {
        Disconnect(false, instance);
        QMX_CORR_THROW(CannotReadDatabase, m_name.c_str(),
                       "the repository component could not be loaded");
    }
    const int accessMode = access == Access::kRead ? kRepositoryReadAccess : kRepositoryAccess;
    Gorsk::IRepository* opened = nullptr;
    // The component gets the name as given, password included; everything else sees m_name.
    const Gorsk::Status openStatus = m_repository->Open(kClientName, name, accessMode, &opened, 0);
    if (openStatus != Gorsk::Status::kOk || !opened) {
        Disconnect(false, instance);
        QMX_CORR_THROW(CannotReadDatabase, m_name.c_str(),
                       Refusal("the repository", openStatus).c_str());
    }
    const Gorsk::Status storageStatus =
        opened->OpenStorage(m_storageName, accessMode, &m_repoStorage);
    if (storageStatus != Gorsk::Status::kOk || !m_repoStorage) {
        m_repoStorage = nullptr;
        Disconnect(true, instance);
        const std::string storage = "storage '" + Qmx_CorrException::Printable(m_storageName) + "'";
        QMX_CORR_THROW(CannotReadDatabase, m_name.c_str(),
                       Refusal(storage.c_str(), storageStatus).c_str());
    }
    QMX_CORR_TRACE("ARCHIVE", 10,
                   "Using storage '" << m_storageName << "' of repository " << m_name);
}

Qmx_CorrDb_Gorsk::~Qmx_CorrDb_Gorsk() {
    for (Qmx_CorrStream_Gorsk* stream : m_openStreams) delete stream;
    m_openStreams.clear();
    Disconnect(true, nullptr);
}

Vesk::StringBase<char> Qmx_CorrDb_Gorsk::GetName() const { return m_name; }

bool Qmx_CorrDb_Gorsk::StreamExists(const Vesk::StringBase<char>& /*name*/) const { return false; }

void Qmx_CorrDb_Gorsk::DeleteStream(const Vesk::StringBase<char>& /*name*/) {}

Qmx_CorrStream* Qmx_CorrDb_Gorsk::OpenStream(const Vesk::StringBase<char>& name, int mode) {
    try {
        auto stream =
            std::make_unique<Qmx_CorrStream_Gorsk>(m_repoStorage, name, AccessMode(mode), m_name);
        m_openStreams.push_back(stream.get());
        return stream.release();
    } catch (const std::exception&) {
        // The design's answer to a stream that cannot be opened is a null stream.
        QMX_CORR_TRACE("ARCHIVE", 10, "Cannot open stream '" << name << "' of " << m_name);
        return nullptr;
    }
}

void Qmx_CorrDb_Gorsk::CloseStream(Qmx_CorrStream* stream) {
    const auto found = std::find(m_openStreams.begin(), m_openStreams.end(), stream);
    if (!stream || found == m_openStreams.end()) return;
    const std::unique_ptr<Qmx_CorrStream_Gorsk> closing(*found);
    m_openStreams.erase(found);
    closing->Close();
}

void Qmx_CorrDb_Gorsk::SetStreamSize(const Vesk::StringBase<char>& /*name*/, int /*size*/) {}

void Qmx_CorrDb_Gorsk::Commit() {
    BrokI::IInterface* const committable = Query(m_repoStorage, Gorsk::kICommittableId);
    if (!committable) return;
    const Gorsk::Status status = static_cast<Gorsk::ICommittable*>(committable)->Commit();
    if (status == Gorsk::Status::kStoreError) {
        QMX_CORR_THROW(CannotWriteDatabase, m_name.c_str(),
                       "the store failed, or another writer held the storage past the timeout");
    }
    if (status != Gorsk::Status::kOk) {
        QMX_CORR_THROW(
            CannotWriteDatabase, m_name.c_str(),
            Qmx_CorrException::Reason("the commit is refused (status %d)", static_cast<int>(status))
                .c_str());
    }
}

bool Qmx_CorrDb_Gorsk::DbgValidateState() const { return true; }

void Qmx_CorrDb_Gorsk::DbgDump(std::ostream& out, unsigned int indent) const {
    Qmx_CorrDbg::PrintEmptyBlock(
        out, indent, Qmx_CorrDbg::GetDumpName(typeid(Qmx_CorrDb_Gorsk)) + ": '" + m_name + "'");
}

void Qmx_CorrDb_Gorsk::DbgDump() const { DbgDump(std::cerr, 0); }

void Qmx_CorrDb_Gorsk::Disconnect(bool opened, BrokI::IInterface* instance) {
    if (m_repoStorage) m_repository->ReleaseStorage(m_repoStorage);
    m_repoStorage = nullptr;
    if (opened) m_repository->Close();
    ReleaseObject(m_repository ? m_repository : instance);
    m_repository = nullptr;
}
