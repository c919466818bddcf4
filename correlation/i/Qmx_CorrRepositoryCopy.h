// Qmx_CorrRepositoryCopy: a database file kept whole in one storage of the project repository,
// so that a team keeps every flow step's database in one shared place (a PostgreSQL server,
// say) and each client works on a local copy. The storage holds the file's bytes as its
// stream "database" and their fingerprint (XXH3-64 and length, 16 bytes, least significant
// byte first) as "database.xxh3", both stored by one commit; the copy is the file byte for
// byte, and the library opens it as any other file.
//
// A writer checks out, changes its copy, commits it and checks it in. Check-in is refused
// when the storage's fingerprint is no longer the one this object checked out, so two
// writers that started from the same database cannot silently drop each other's work: the
// second is told to start again. The comparison and the store are two steps; only a writer
// that stores between them goes unseen. Made by hosts (and corrdb); one thread at a time.
#ifndef QMX_CORRREPOSITORYCOPY_H
#define QMX_CORRREPOSITORYCOPY_H
#include <cstdint>
#include <optional>

#include "QmxCorrExport.h"
#include "Vesk_StringBase.h"

class QMX_CORR_EXPORT Qmx_CorrRepositoryCopy {
public:
    // Names the storage `storage` of the repository `repository` (as Qmx_CorrDb_Gorsk takes
    // them); nothing is opened yet.
    Qmx_CorrRepositoryCopy(const Vesk::StringBase<char>& repository,
                           const Vesk::StringBase<char>& storage);

    // Copies the storage's database to the file `path`, replacing it, and returns true; false
    // when the storage holds none yet, `path` left alone. `forWriting` opens the repository
    // for writing (making the storage when missing), as a writer's later CheckIn needs;
    // without it a missing storage is CannotReadDatabase. Throws CannotReadDatabase (the
    // repository's name, without any password) when the repository or the storage cannot be
    // read or the file cannot be written, and InvalidDatabaseFormat when the stored bytes do
    // not match their fingerprint; `path` is then left as it was.
    bool CheckOut(const Vesk::StringBase<char>& path, bool forWriting);

    // Stores the file at `path` as the storage's database in one commit (the storage made
    // when missing); the file is read whole first. Throws CannotWriteDatabase when the file
    // cannot be read (nothing is stored then), the storage changed since CheckOut (or holds
    // a database although none was checked out, or CheckOut was not called), or the
    // repository refuses the store: a storage that keeps a commit's streams together
    // (Gorsk_ICommittable.h) then stores nothing, one that stores each stream at its close
    // may hold the new bytes beside the old fingerprint, which CheckOut refuses.
    void CheckIn(const Vesk::StringBase<char>& path);

    static constexpr const char* kStreamName = "database";
    static constexpr const char* kFingerprintName = "database.xxh3";

    // What check-in compares: the stored bytes' XXH3-64 and length.
    struct Fingerprint {
        std::uint64_t hash;
        std::uint64_t length;
        bool operator==(const Fingerprint& other) const {
            return hash == other.hash && length == other.length;
        }
    };

private:
    Vesk::StringBase<char> m_repository;
    Vesk::StringBase<char> m_storage;
    bool m_checkedOut;                          // CheckOut ran to its end
    std::optional<Fingerprint> m_checkedOutAs;  // what it found; none for an empty storage
};

#endif
