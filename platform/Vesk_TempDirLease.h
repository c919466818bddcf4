// Vesk::TempDirLease: a private temporary directory that this process holds, and that a later
// process can take back once this one has died without removing it (killed, crashed). Beside
// the directory "<parent>/vesk-XXXXXX" lies "<parent>/vesk-XXXXXX.lock", which the holder keeps
// locked (flock) until it has removed both; the system lets go of the lock when the holder dies,
// so every new lease first removes, in its parent, the directories whose lock nobody holds. A
// directory without a lock file beside it is never touched. One thread at a time per lease;
// leases in distinct threads or processes are independent.
#ifndef VESK_TEMPDIRLEASE_H
#define VESK_TEMPDIRLEASE_H
#include "VeskExport.h"
#include "Vesk_StringBase.h"

namespace Vesk {

class VESK_EXPORT TempDirLease {
public:
    // Reclaims what dead holders left in `parent` ($TMPDIR, else /tmp, when null or empty),
    // then makes a fresh directory (mode 0700) and its lock. Path() is empty when no
    // directory could be made. When only the lock cannot be made, the directory is unguarded
    // and never reclaimed, as a directory made by File::tmpnam.
    explicit TempDirLease(const char* parent);
    // Removes the directory with everything in it, then the lock file.
    ~TempDirLease();
    TempDirLease(const TempDirLease&) = delete;
    TempDirLease& operator=(const TempDirLease&) = delete;

    // The directory, without a trailing "/"; empty when it could not be made.
    const StringBase<char>& Path() const { return m_path; }

    // Removes from `parent` every leased directory whose lock no process holds, with its lock
    // file. Returns how many were removed.
    static unsigned Reclaim(const StringBase<char>& parent);

private:
    StringBase<char> m_path;
    int m_lock;  // descriptor of the locked lock file, or -1
};

}  // namespace Vesk

#endif
