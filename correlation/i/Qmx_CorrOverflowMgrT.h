// Qmx_CorrOverflowMgrT: the lists of handles that are too long for the inline room of a
// pooled record, kept under (object handle, selector) and written whole to one stream of
// their own. The design of both overflow managers (Qmx_CorrItemRelOverflowMgr for the
// relationship lists of items, Qmx_CorrRelItemOverflowMgr for the item lists of explicit
// relationships); they differ only in their objects and in Traits:
//   Traits::kSourceFile, Traits::kRevision  what their exceptions carry
//   Traits::WriteElement(storage, handle), Traits::ReadElement(storage)  one list element
// Owned by the data manager; owns the swizzler that turns its key objects into handles.
// One thread at a time.
//
// Stream layout (every field 4 bytes, least significant byte first):
//   offset  size  field
//   0       4     format, always 0
//   4       4     entry count E
//   8       ...   E entries in ascending key order (handle unsigned, then selector signed):
//                   +0  4      object handle
//                   +4  4      selector, 0 or 1
//                   +8  4      element count N
//                   +12 4 * N  the elements, in list order (duplicates allowed)
// Nothing follows the last entry.
#ifndef QMX_CORROVERFLOWMGRT_H
#define QMX_CORROVERFLOWMGRT_H
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "QmxCorrExport.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrOverflowIndex.h"
#include "Qmx_CorrOverflowLists.h"
#include "Qmx_CorrPtrSwizzlerT.h"
#include "Qmx_CorrStorage.h"
#include "Qmx_CorrStream_Packed.h"

template <class T, class Interface, class Traits>
class QMX_CORR_EXPORT Qmx_CorrOverflowMgrT : public Interface {
public:
    using Object = T;
    using Handles = std::vector<unsigned int>;
    using Swizzler = Qmx_CorrPtrSwizzlerT<T, unsigned int>;

    static constexpr unsigned int kFormat = 0;
    // The only selectors: 0 and 1 (the object's two lists).
    static constexpr int kMaxSelector = 1;

    // Takes ownership of `swizzler`. REQUIRES: swizzler is not null.
    explicit Qmx_CorrOverflowMgrT(Swizzler* swizzler) : m_swizzler(swizzler) { assert(m_swizzler); }
    // Deletes the swizzler, then the lists.
    ~Qmx_CorrOverflowMgrT() override { delete m_swizzler; }
    Qmx_CorrOverflowMgrT(const Qmx_CorrOverflowMgrT&) = delete;
    Qmx_CorrOverflowMgrT& operator=(const Qmx_CorrOverflowMgrT&) = delete;

    // A copy of the list kept for (object, selector); empty when there is none. Swizzler
    // failures (an object its pool manager does not know) pass through; a damaged stored
    // entry throws InvalidDatabaseFormat.
    Handles GetList(const T* object, int selector) override {
        Handles list;
        const Key key(HandleOf(object), selector);
        if (!m_stored) {
            m_lists.Find(key, list);
            return list;
        }
        switch (m_stored->Find(key, list)) {
            case Qmx_CorrOverflowIndex::Found::kYes:
                return list;
            case Qmx_CorrOverflowIndex::Found::kNo:
                return Handles();
            case Qmx_CorrOverflowIndex::Found::kUntrusted:
                break;
        }
        LoadStored();
        list.clear();
        m_lists.Find(key, list);
        return list;
    }

    // Leaves the stored lists where they are, to be found one by one through `index`, until
    // something needs them all. REQUIRES: no list is kept yet.
    void AttachStored(std::unique_ptr<Qmx_CorrOverflowIndex> index) { m_stored = std::move(index); }

    // Forgets what was read of the stored lists while they are read one by one.
    void DropStoredCache() {
        if (m_stored) m_stored->DropSegments();
    }

    // Writes the index of the lists as Archive writes them into the stream `stream` of `db`.
    void WriteIndex(Qmx_CorrDb& db, const Vesk::StringBase<char>& stream) const {
        LoadStored();
        Qmx_CorrOverflowIndex::Write(db, stream, m_lists);
    }

    // Forgets both lists of `object`; nothing happens when it has none.
    void RemoveLists(const T* object) override {
        LoadStored();
        const unsigned int handle = HandleOf(object);
        for (int selector = 0; selector <= kMaxSelector; ++selector) {
            m_lists.Remove(Key(handle, selector));
        }
    }

    // Keeps a copy of `list` for (object, selector), replacing what was kept, and returns a
    // copy of what it keeps, valid until the next SetList. A selector other than 0 or 1
    // throws InvalidRequest and keeps nothing: no reader could restore it.
    const Handles& SetList(const T* object, int selector, const Handles& list) override {
        if (selector < 0 || selector > kMaxSelector) {
            throw Qmx_CorrException::InvalidRequest("Quillmark", Traits::kSourceFile,
                                                    Traits::kRevision, __LINE__,
                                                    "SetList: the selector is neither 0 nor 1");
        }
        LoadStored();
        m_lists.Set(Key(HandleOf(object), selector), list.data(), list.size());
        m_lastSet = list;
        return m_lastSet;
    }

    // SetList without the copy that it returns, from `count` handles at `handles`: a commit
    // hands every long list over. REQUIRES: selector 0 or 1.
    void KeepList(const T* object, int selector, const unsigned int* handles, std::size_t count) {
        LoadStored();
        m_lists.Set(Key(HandleOf(object), selector), handles, count);
    }

    // The bytes Archive writes.
    std::uint64_t GetArchiveSize() const {
        LoadStored();
        std::uint64_t size = 8;
        m_lists.ForEach([&size](const Key&, const unsigned int*, std::size_t count) {
            size += 12 + 4 * std::uint64_t{count};
        });
        return size;
    }

    // Writes every entry in the layout above.
    void Archive(Qmx_CorrStorage& storage) const {
        LoadStored();
        storage.WriteUINT32(kFormat);
        storage.WriteUINT32(static_cast<unsigned int>(m_lists.Size()));
        m_lists.ForEach([&storage](const Key& key, const unsigned int* handles, std::size_t count) {
            storage.WriteUINT32(key.first);
            storage.WriteUINT32(static_cast<unsigned int>(key.second));
            storage.WriteUINT32(static_cast<unsigned int>(count));
            for (std::size_t i = 0; i < count; ++i) Traits::WriteElement(storage, handles[i]);
        });
    }

    // Reads the layout above and keeps every entry, replacing lists kept under the same
    // keys. Throws InvalidDatabaseFormat with the storage's name for another format, counts
    // the bytes left cannot hold, selectors other than 0 and 1, keys out of order or twice,
    // bytes after the last entry, or data that ends early; the manager is unchanged then.
    void Restore(Qmx_CorrStorage& storage) {
        Qmx_CorrOverflowLists restored = ReadLists(storage);
        if (m_lists.Size() == 0) {
            m_lists.swap(restored);
            return;
        }
        restored.ForEach([this](const Key& key, const unsigned int* handles, std::size_t count) {
            m_lists.Set(key, handles, count);
        });
    }

private:
    using Key = Qmx_CorrOverflowLists::Key;
    static constexpr std::uint64_t kEntryHeadSize = 12;
    static constexpr std::uint64_t kElementSize = 4;

    static Qmx_CorrOverflowLists ReadLists(Qmx_CorrStorage& storage) {
        const unsigned int format = storage.ReadUINT32();
        if (format != kFormat) {
            Refuse(storage, __LINE__,
                   Qmx_CorrException::Reason("%s has format version %u, this library reads %u",
                                             storage.Describe().c_str(), format, kFormat));
        }
        const unsigned int entries = storage.ReadUINT32();
        storage.CheckCount(entries, kEntryHeadSize);
        Qmx_CorrOverflowLists restored;
        bool first = true;
        Key last;
        for (unsigned int i = 0; i < entries; ++i) {
            const std::pair<Key, Handles> entry = ReadEntry(storage);
            if (!first && !(last < entry.first)) {
                Refuse(storage, __LINE__,
                       Qmx_CorrException::Reason("entry %u of %s is out of key order", i,
                                                 storage.Describe().c_str()));
            }
            restored.Set(entry.first, entry.second.data(), entry.second.size());
            last = entry.first;
            first = false;
        }
        if (storage.BytesLeft() > 0) {
            Refuse(storage, __LINE__,
                   Qmx_CorrException::Reason("%s has %lld bytes after its last entry",
                                             storage.Describe().c_str(),
                                             static_cast<long long>(storage.BytesLeft())));
        }
        return restored;
    }

    unsigned int HandleOf(const T* object) const {
        // The swizzler's interface is not const-correct; it only looks the object up.
        return m_swizzler->GetHandle(const_cast<T*>(object));
    }

    static std::pair<Key, Handles> ReadEntry(Qmx_CorrStorage& storage) {
        const unsigned int handle = storage.ReadUINT32();
        const unsigned int selector = storage.ReadUINT32();
        if (selector > static_cast<unsigned int>(kMaxSelector)) {
            Refuse(storage, __LINE__,
                   Qmx_CorrException::Reason("%s holds selector %u before byte %u, above %d",
                                             storage.Describe().c_str(), selector,
                                             storage.GetStream()->GetPos(), kMaxSelector));
        }
        const unsigned int count = storage.ReadUINT32();
        storage.CheckCount(count, kElementSize);
        Handles list;
        // Reserve only what the bytes left have proved can follow.
        if (storage.BytesLeft() >= 0) list.reserve(count);
        for (unsigned int i = 0; i < count; ++i) list.push_back(Traits::ReadElement(storage));
        return {Key(handle, static_cast<int>(selector)), std::move(list)};
    }

    // Reads the stored lists whole, once something needs them all.
    void LoadStored() const {
        if (!m_stored) return;
        Qmx_CorrStream_Packed stream(m_stored->GetListsBytes(), m_stored->GetDbName(), nullptr);
        stream.SetStreamName(m_stored->GetStreamName());
        Qmx_CorrStorageData data;
        Qmx_CorrStorage storage(m_stored->GetDbName(), &stream, data);
        Qmx_CorrOverflowLists restored = ReadLists(storage);
        m_lists.swap(restored);
        m_stored.reset();
    }

    [[noreturn]] static void Refuse(const Qmx_CorrStorage& storage, int line,
                                    const std::string& reason) {
        throw Qmx_CorrException::InvalidDatabaseFormat("Quillmark", Traits::kSourceFile,
                                                       Traits::kRevision, line,
                                                       storage.GetName().c_str(), reason.c_str());
    }

    mutable Qmx_CorrOverflowLists m_lists;
    // The stored lists while they are read one by one; null once they are all in m_lists.
    mutable std::unique_ptr<Qmx_CorrOverflowIndex> m_stored;
    Handles m_lastSet;     // what SetList returned last
    Swizzler* m_swizzler;  // owned
};

#endif
