/*
 * Reads and writes a database's header stream: an identifier string, a format version, then nine
 * 32-bit values (two table sizes, five versions, the top container ordinal and the next container
 * id) in one fixed order. Read returns false only when the stream does not exist. It throws when
 * the stream exists but cannot be opened, starts with another identifier, has another format
 * version, or has bytes after its last field. Write emits the same sequence, so its field list and
 * Read's must stay in the same order.
 */
#include "Qmx_CorrArchiveHeader.h"

#include "Qmx_CorrDb.h"
#include "Qmx_CorrException.h"
#include "Qmx_CorrStorage.h"
#include "Qmx_CorrStorageData.h"
#include "Qmx_CorrStream.h"
#include "Qmx_CorrStreamCloser.h"

namespace {

constexpr const char* kSourceFile = "s/Qmx_CorrArchiveHeader";
constexpr const char* kRevision = "1";

using Qmx_CorrException::Reason;

}  // namespace

bool Qmx_CorrArchiveHeader::Read(Qmx_CorrDb& db) {
    const Qmx_CorrStreamCloser info(&db, db.OpenStream(kStreamName, Qmx_CorrDb::kRead));
    const Vesk::StringBase<char> dbName = db.GetName();
    if (!info.Get()) {
        // A null stream is told apart here: only a stream that does not exist yields false, while
        // one that exists but will not open throws.
        if (!db.StreamExists(kStreamName)) return false;
        QMX_CORR_THROW(CannotReadDatabase, dbName.c_str(),
                       Reason("stream '%s' cannot be opened", kStreamName).c_str());
    }
    Qmx_CorrStorageData data;
    Qmx_CorrStorage storage(dbName, info.Get(), data);
    if (storage.ReadString() != kIdentifier) {
        QMX_CORR_THROW(
            InvalidDatabaseFormat, dbName.c_str(),
            Reason("stream '%s' does not start with '%s'", kStreamName, kIdentifier).c_str());
    }
    const unsigned int version = storage.ReadUINT32();
    if (version != kFormatVersion) {
        QMX_CORR_THROW(InvalidDatabaseFormat, dbName.c_str(),
                       Reason("stream '%s' has format version %u, this library reads %u",
                              kStreamName, version, kFormatVersion)
                           .c_str());
    }
    // The order of this list is the stored order and must match the list in Write field for field.
    for (unsigned int* field :
         {&containerTableSize, &impRelTableSize, &containerVersion, &itemVersion, &expRelVersion,
          &impRelVersion, &objectDataVersion, &topContainerOrdinal, &nextContainerId})
        *field = storage.ReadUINT32();
    // Bytes after the last field mean the header was written by something else.
    if (storage.BytesLeft() > 0) {
        QMX_CORR_THROW(InvalidDatabaseFormat, dbName.c_str(),
                       Reason("stream '%s' has %lld bytes after its last field", kStreamName,
                              static_cast<long long>(storage.BytesLeft()))
                           .c_str());
    }
    return true;
}

void Qmx_CorrArchiveHeader::Write(Qmx_CorrStorage& storage) const {
    storage.WriteString(kIdentifier);
    storage.WriteUINT32(kFormatVersion);
    // Same order as the list in Read; adding or moving a field here without changing Read makes
    // Read reject every header written afterwards.
    for (unsigned int field :
         {containerTableSize, impRelTableSize, containerVersion, itemVersion, expRelVersion,
          impRelVersion, objectDataVersion, topContainerOrdinal, nextContainerId})
        storage.WriteUINT32(field);
}
