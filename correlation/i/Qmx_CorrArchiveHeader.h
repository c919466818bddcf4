// Qmx_CorrArchiveHeader: the archive's header record, stream "info", read and written here
// alone: by the archive, and by tools that describe a database without restoring it. A value
// type; one thread at a time.
//
// Stream "info" (4-byte integers least significant byte first, strings as a 4-byte length and
// the bytes):
//   1   identifier                       string "Qmx_Corr_Archive"
//   2   format version                   1
//   3   container table size N           containers + 1 (entry 0 is null)
//   4   implicit relationship table M    implicit relationships + 1
//   5-9 record versions                  container 1, item 2, explicit 1, implicit 1,
//                                        object data 1 (0 for a kind never written)
//   10  top container ordinal
//   11  next container id
#ifndef QMX_CORRARCHIVEHEADER_H
#define QMX_CORRARCHIVEHEADER_H
#include "QmxCorrExport.h"

class Qmx_CorrDb;
class Qmx_CorrStorage;

struct QMX_CORR_EXPORT Qmx_CorrArchiveHeader {
    static constexpr const char* kStreamName = "info";
    static constexpr const char* kIdentifier = "Qmx_Corr_Archive";
    static constexpr unsigned int kFormatVersion = 1;

    unsigned int containerTableSize = 0;  // N
    unsigned int impRelTableSize = 0;     // M
    unsigned int containerVersion = 0;
    unsigned int itemVersion = 0;
    unsigned int expRelVersion = 0;
    unsigned int impRelVersion = 0;
    unsigned int objectDataVersion = 0;
    unsigned int topContainerOrdinal = 0;
    unsigned int nextContainerId = 0;

    // Reads the header of `db`. False, and nothing read, when the database has no "info" (a
    // new database). Throws CannotReadDatabase (the database's name) when "info" exists but
    // cannot be opened, and InvalidDatabaseFormat when it does not start with the identifier,
    // has another format version, ends before its last field or has bytes after it.
    bool Read(Qmx_CorrDb& db);
    // Writes the header, format version kFormatVersion.
    void Write(Qmx_CorrStorage& storage) const;
};

#endif
