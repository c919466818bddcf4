// Gorsk::ICommittable: the optional interface of a storage that keeps the streams of one
// commit together. Such a storage holds each stream closed with write (IStorage::CloseStream)
// until Commit, which stores all of them in one transaction: other clients see all of them or
// none. Before that, the same storage reads back what it holds; other clients and later
// opens see the previous content. Releasing the storage (IRepository::ReleaseStorage,
// IRepository::Close) commits what is still held. A storage without this interface stores
// each stream at its close.
#ifndef GORSK_ICOMMITTABLE_H
#define GORSK_ICOMMITTABLE_H
#include "Gorsk_IObject.h"
#include "Gorsk_Status.h"

namespace Gorsk {

constexpr const char* kICommittableId = "5b8e0a47-9d2c-4f1e-8a36-c2d7e41f9b03";

class ICommittable : public IObject {
public:
    // Stores every stream closed since the last commit, in one transaction; kOk when there
    // is none. kStoreError when the transaction failed or another client kept the storage
    // locked past its timeout: nothing was stored and the streams are no longer held.
    virtual Status Commit() = 0;

protected:
    ~ICommittable() override = default;
};

}  // namespace Gorsk

#endif
