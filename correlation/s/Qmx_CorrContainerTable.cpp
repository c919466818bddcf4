#include "Qmx_CorrContainerTable.h"

#include <algorithm>
#include <new>
#include <string>

#include "Qmx_CorrDb.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrIndexBytes.h"
#include "Qmx_CorrManagedContainer.h"
#include "Qmx_CorrManagedImplicitRelationship.h"
#include "Qmx_CorrNameRepo_Basic.h"
#include "Qmx_CorrObjectOwner.h"
#include "Qmx_CorrRecordOffsets.h"
#include "Qmx_CorrStorage.h"
#include "Qmx_CorrStorageData.h"
#include "Qmx_CorrStream_Buffer.h"
#include "Vesk_ByteSource.h"
#include "Vesk_IOException.h"

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrContainerTable";
constexpr const char* kRevision = "1";

template <class T>
std::size_t CountOf(const std::vector<T*>& list, const void* entry) {
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), entry));
}

using Qmx_CorrException::Reason;

}  // namespace

std::unique_ptr<Qmx_CorrContainerTable> Qmx_CorrContainerTable::Open(const Qmx_CorrDb& db,
                                                                     const char* stream,
                                                                     Qmx_CorrStorageData& data,
                                                                     Qmx_CorrObjectOwner* owner) {
    if (data.containers.size() < 2) return nullptr;
    std::unique_ptr<Qmx_CorrRecordOffsets> offsets = Qmx_CorrRecordOffsets::Open(
        db, stream, static_cast<std::uint32_t>(data.containers.size() - 1),
        Qmx_CorrRecordOffsets::Cover::kStream);
    if (!offsets) return nullptr;
    return std::unique_ptr<Qmx_CorrContainerTable>(
        new Qmx_CorrContainerTable(std::move(offsets), db, data, owner));
}

Qmx_CorrContainerTable::Qmx_CorrContainerTable(std::unique_ptr<Qmx_CorrRecordOffsets> offsets,
                                               const Qmx_CorrDb& db, Qmx_CorrStorageData& data,
                                               Qmx_CorrObjectOwner* owner)
    : m_offsets(std::move(offsets)),
      m_db(db),
      m_dbName(db.GetName()),
      m_data(data),
      m_owner(owner),
      m_gone(data.containers.size(), false) {}

// The containers in the tree outlive the table (after a commit, which built them all).
Qmx_CorrContainerTable::~Qmx_CorrContainerTable() {
    DiscardLoose();
    for (Qmx_CorrManagedContainer* container : m_data.containers)
        if (container && container->m_builtBy == this) container->m_builtBy = nullptr;
}

Qmx_CorrManagedContainer* Qmx_CorrContainerTable::BuildTop(unsigned int ordinal) {
    Qmx_CorrManagedContainer* top = nullptr;
    try {
        top = Build(ordinal);
        if (top->m_storedParent != 0)
            Refuse(Reason("top container %u names parent %u", ordinal, top->m_storedParent));
        m_data.containers[ordinal] = top;
        Take(*top);
    } catch (...) {
        m_data.containers[ordinal] = nullptr;
        delete top;
        throw;
    }
    return top;
}

// The chain above the container is built bottom up until it meets the tree, then taken in
// top down: a container that its parent does not list is refused, and so is a chain that
// comes back to itself.
Qmx_CorrManagedContainer* Qmx_CorrContainerTable::Get(unsigned int ordinal) {
    if (m_data.containers[ordinal]) return m_data.containers[ordinal];
    std::vector<unsigned int> chain;
    try {
        unsigned int at = ordinal;
        while (!m_data.containers[at]) {
            if (m_loose.count(at) != 0) Refuse(Reason("container %u is its own ancestor", at));
            std::unique_ptr<Qmx_CorrManagedContainer> built(Build(at));
            const unsigned int parent = built->m_storedParent;
            m_loose.emplace(at, built.get());
            built.release();
            chain.push_back(at);
            // Only the top has no parent, and it is in the tree.
            if (parent == 0) Refuse(Reason("container %u has no parent but is not the top", at));
            at = parent;
        }
        for (auto below = chain.rbegin(); below != chain.rend(); ++below) {
            Adopt(*m_data.containers[at], *below);
            at = *below;
        }
    } catch (const std::bad_alloc&) {
        DiscardLoose();
        throw;
    } catch (const Qmx_CorrException::CannotReadDatabase&) {
        DiscardLoose();
        throw;
    } catch (...) {
        DiscardLoose();
        Refuse(Reason("container %u cannot be read", ordinal));
    }
    return m_data.containers[ordinal];
}

// A child that fails leaves those taken in before it in the tree, as if found one by one.
std::vector<Qmx_CorrManagedContainer*> Qmx_CorrContainerTable::BuildChildren(
    Qmx_CorrManagedContainer& parent, const std::vector<unsigned int>& children) {
    std::vector<unsigned int> sorted(children);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        Refuse(Reason("container %u lists a child twice", parent.m_ordinal));
    std::vector<Qmx_CorrManagedContainer*> listed;
    listed.reserve(children.size());
    for (unsigned int ordinal : children) {
        // Taken in before by this parent, or already in the tree elsewhere: listed by two
        // parents, or the top.
        if (Qmx_CorrManagedContainer* known = m_data.containers[ordinal]) {
            if (known->m_parent != &parent) RefuseForeignChild(parent, ordinal);
            listed.push_back(known);
        } else {
            listed.push_back(TakeIn(parent, ordinal));
        }
    }
    m_childNames.erase(parent.m_ordinal);
    return listed;
}

// A record that holds no data of its own has its name at a fixed place: the private flag, the
// parent's ordinal, the name's reference count, then its slot.
bool Qmx_CorrContainerTable::PeekName(unsigned int ordinal, const Qmx_CorrNameRepo_Basic& repo,
                                      std::string_view& name) const {
    constexpr std::int64_t kSlotAt = 1 + 4 + 4;
    std::int64_t begin = 0;
    std::int64_t end = 0;
    if (!m_offsets->Find(ordinal - 1, begin, end) || end - begin < kSlotAt + 4) return false;
    try {
        const std::string head = Qmx_CorrIndexBytes::ReadAt(*m_offsets->GetStreamBytes(), begin,
                                                            static_cast<std::size_t>(kSlotAt + 4));
        return head[0] == 0 &&
               repo.GetSlotText(Qmx_CorrIndexBytes::UINT32At(head.data() + kSlotAt), name);
    } catch (const Vesk::IOException&) {
        return false;
    }
}

// The names of the parent's children are read once and kept sorted, so that every lookup in
// a container of thousands of children that are not built yet is a binary search. Without an
// index (a name that cannot be read where it lies) the list is searched in order.
Qmx_CorrManagedContainer* Qmx_CorrContainerTable::FindChild(Qmx_CorrManagedContainer& parent,
                                                            const Qmx_CorrNameRepo_Basic& repo,
                                                            std::string_view name) {
    auto names = m_childNames.find(parent.m_ordinal);
    if (names == m_childNames.end())
        names = m_childNames.emplace(parent.m_ordinal, IndexChildNames(parent, repo)).first;
    const ChildNames& index = names->second;
    if (index.empty() && !parent.m_childOrdinals.empty()) return SearchChildren(parent, repo, name);
    const auto found = std::lower_bound(
        index.begin(), index.end(), name,
        [](const std::pair<std::string, std::size_t>& entry, std::string_view wanted) {
            return entry.first < wanted;
        });
    if (found == index.end() || found->first != name) return nullptr;
    Qmx_CorrManagedContainer* child = Adopt(parent, parent.m_childOrdinals[found->second]);
    std::string_view text;
    if (!repo.GetStoredText(child->GetNameHandle(), text) || text != name)
        Refuse(Reason("container %u is not named as its parent's list says", child->m_ordinal));
    return child;
}

// Sorted by name, then by place in the list; empty when a name cannot be read.
Qmx_CorrContainerTable::ChildNames Qmx_CorrContainerTable::IndexChildNames(
    const Qmx_CorrManagedContainer& parent, const Qmx_CorrNameRepo_Basic& repo) const {
    ChildNames index;
    index.reserve(parent.m_childOrdinals.size());
    for (std::size_t at = 0; at < parent.m_childOrdinals.size(); ++at) {
        const unsigned int ordinal = parent.m_childOrdinals[at];
        const Qmx_CorrManagedContainer* child = m_data.containers[ordinal];
        std::string_view text;
        const bool read = child ? child->m_parent == &parent &&
                                      repo.GetStoredText(child->GetNameHandle(), text)
                                : PeekName(ordinal, repo, text);
        if (!read) return ChildNames();
        index.emplace_back(std::string(text), at);
    }
    std::sort(index.begin(), index.end());
    return index;
}

Qmx_CorrManagedContainer* Qmx_CorrContainerTable::SearchChildren(
    Qmx_CorrManagedContainer& parent, const Qmx_CorrNameRepo_Basic& repo, std::string_view name) {
    for (unsigned int ordinal : parent.m_childOrdinals) {
        Qmx_CorrManagedContainer* child = m_data.containers[ordinal];
        std::string_view text;
        if (child) {
            if (child->m_parent != &parent) RefuseForeignChild(parent, ordinal);
        } else if (PeekName(ordinal, repo, text)) {
            if (text != name) continue;
            child = Adopt(parent, ordinal);
        } else {
            child = Adopt(parent, ordinal);
        }
        if (repo.GetStoredText(child->GetNameHandle(), text) && text == name) return child;
    }
    return nullptr;
}

Qmx_CorrManagedContainer* Qmx_CorrContainerTable::Built(unsigned int ordinal) const {
    return ordinal < m_data.containers.size() ? m_data.containers[ordinal] : nullptr;
}

void Qmx_CorrContainerTable::Forget(const Qmx_CorrManagedContainer& container) {
    const unsigned int ordinal = container.m_ordinal;
    if (ordinal == 0 || ordinal >= m_data.containers.size() ||
        m_data.containers[ordinal] != &container)
        return;
    m_data.containers[ordinal] = nullptr;
    m_gone[ordinal] = true;
}

// Only a child that its parent lists exactly once may be taken in alone; the parent's whole
// list is checked when it is built.
Qmx_CorrManagedContainer* Qmx_CorrContainerTable::Adopt(Qmx_CorrManagedContainer& parent,
                                                        unsigned int ordinal) {
    if (Qmx_CorrManagedContainer* known = m_data.containers[ordinal]) {
        if (known->m_parent != &parent) RefuseForeignChild(parent, ordinal);
        return known;
    }
    const auto& listed = parent.m_childOrdinals;
    if (std::count(listed.begin(), listed.end(), ordinal) != 1) {
        Refuse(
            Reason("container %u lists container %u other than once", parent.m_ordinal, ordinal));
    }
    return TakeIn(parent, ordinal);
}

// Builds a child of `parent` that is not in the tree (or takes the one a chain built), checks
// that its record names that parent, and takes it in; nothing of a failure stays.
Qmx_CorrManagedContainer* Qmx_CorrContainerTable::TakeIn(Qmx_CorrManagedContainer& parent,
                                                         unsigned int ordinal) {
    if (m_gone[ordinal]) Refuse(Reason("container %u is listed after it was deleted", ordinal));
    Qmx_CorrManagedContainer* child = nullptr;
    try {
        child = LooseOrBuilt(ordinal);
        if (child->m_storedParent != parent.m_ordinal) {
            Refuse(Reason("container %u names parent %u but is listed by %u", ordinal,
                          child->m_storedParent, parent.m_ordinal));
        }
        m_data.containers[ordinal] = child;
        child->m_parent = &parent;
        Take(*child);
    } catch (...) {
        m_data.containers[ordinal] = nullptr;
        delete child;
        DiscardLoose();
        throw;
    }
    return child;
}

void Qmx_CorrContainerTable::CheckRelationships(
    const std::vector<Qmx_CorrManagedImplicitRelationship*>& rels) {
    for (std::size_t i = 1; i < rels.size(); ++i) {
        const Qmx_CorrManagedImplicitRelationship* rel = rels[i];
        const auto* src = static_cast<const Qmx_CorrManagedContainer*>(rel->GetSrcContainer());
        const auto* dst = static_cast<const Qmx_CorrManagedContainer*>(rel->GetDstContainer());
        if (!src || !dst || CountOf(src->GetOutgoingRelationships(), rel) != 1 ||
            CountOf(dst->GetIncomingRelationships(), rel) != 1)
            Refuse(Reason("implicit relationship %zu is not listed once by each of its containers",
                          i));
    }
    for (const Qmx_CorrManagedContainer* container : m_data.containers)
        if (container) CheckListedRelationships(*container);
    m_relationshipsRestored = true;
}

void Qmx_CorrContainerTable::CheckAllBuilt() const {
    if (m_ids.size() + 1 != m_data.containers.size()) {
        Refuse(Reason("%zu of %zu containers are in the tree", m_ids.size(),
                      m_data.containers.size() - 1));
    }
}

// The container of `ordinal` when a chain built it already, else built now; the caller owns it.
Qmx_CorrManagedContainer* Qmx_CorrContainerTable::LooseOrBuilt(unsigned int ordinal) {
    const auto loose = m_loose.find(ordinal);
    if (loose == m_loose.end()) return Build(ordinal);
    Qmx_CorrManagedContainer* child = loose->second;
    m_loose.erase(loose);
    return child;
}

// The record must fill exactly the place its offsets give it.
Qmx_CorrManagedContainer* Qmx_CorrContainerTable::Build(unsigned int ordinal) {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    if (!m_offsets->Find(ordinal - 1, begin, end))
        Refuse(Reason("the record offsets give no place for container %u", ordinal));
    // A record is a few dozen bytes, and the index keeps the stream in memory.
    Qmx_CorrStream_Buffer stream(m_dbName);
    stream.SetDescriber([ordinal] { return Reason("the record of container %u", ordinal); });
    try {
        stream.Assign(Qmx_CorrIndexBytes::ReadAt(*m_offsets->GetStreamBytes(), begin,
                                                 static_cast<std::size_t>(end - begin)));
    } catch (const Vesk::IOException&) {
        Refuse(Reason("the file no longer holds container %u", ordinal));
    }
    Qmx_CorrStorage storage(m_dbName, &stream, m_data);
    std::unique_ptr<Qmx_CorrManagedContainer> container(
        new Qmx_CorrManagedContainer(storage, m_owner));
    if (storage.BytesLeft() != 0) {
        Refuse(Reason("container %u leaves %lld bytes of its record unread", ordinal,
                      static_cast<long long>(storage.BytesLeft())));
    }
    container->m_ordinal = ordinal;
    container->m_builtBy = this;
    return container.release();
}

// The id names the container's items stream and its items' pools: two containers with one
// id, or a new container given an id in use, would share both. Every committed container
// writes its items stream; without it the container's items could not be found, nor deleted
// with it.
void Qmx_CorrContainerTable::Take(Qmx_CorrManagedContainer& container) {
    const unsigned int id = container.GetContainerId();
    if (id >= m_owner->GetLastContainerId()) {
        Refuse(Reason("container %u has id %u, not below %u", container.m_ordinal, id,
                      m_owner->GetLastContainerId()));
    }
    if (!m_db.StreamExists(container.GetItemsStreamName())) {
        Refuse(Reason("stream '%s' of container %u is missing",
                      Qmx_CorrException::Printable(container.GetItemsStreamName()).c_str(),
                      container.m_ordinal));
    }
    if (m_relationshipsRestored) CheckListedRelationships(container);
    if (!m_ids.insert(id).second)
        Refuse(Reason("container %u has id %u, as another container has", container.m_ordinal, id));
}

// A container that lists a relationship which does not name it would outlive it or be
// destroyed with the wrong one.
void Qmx_CorrContainerTable::CheckListedRelationships(
    const Qmx_CorrManagedContainer& container) const {
    for (const Qmx_CorrImplicitRelationship* rel : container.GetOutgoingRelationships())
        if (rel->GetSrcContainer() != &container) {
            Refuse(Reason("container %u lists an outgoing relationship of another source",
                          container.m_ordinal));
        }
    for (const Qmx_CorrImplicitRelationship* rel : container.GetIncomingRelationships())
        if (rel->GetDstContainer() != &container) {
            Refuse(Reason("container %u lists an incoming relationship of another target",
                          container.m_ordinal));
        }
}

void Qmx_CorrContainerTable::DiscardLoose() {
    for (const auto& loose : m_loose) delete loose.second;
    m_loose.clear();
}

void Qmx_CorrContainerTable::Refuse(const std::string& reason) const {
    QMX_CORR_THROW(CannotReadDatabase, m_dbName.c_str(), reason.c_str());
}

void Qmx_CorrContainerTable::RefuseForeignChild(const Qmx_CorrManagedContainer& parent,
                                                unsigned int ordinal) const {
    Refuse(
        Reason("container %u lists container %u, a child of another", parent.m_ordinal, ordinal));
}
