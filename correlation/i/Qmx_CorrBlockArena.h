// Qmx_CorrBlockArena: blocks of a few fixed sizes for what a database holds by the thousand or
// the million (name records, handle arrays, object pools) and lets go of all at once when it
// closes. Blocks are cut one after another from chunks, which grow from 1 KiB to 64 KiB as the
// arena fills (a block larger than a chunk gets a chunk of its own); a block given back waits
// on the list of its size class for the next request of that class. The destructor frees the
// chunks, and with them every block, given back or not: letting go of millions of blocks costs
// a few hundred frees. Chunks are not returned before that, so the arena keeps what its owner
// held at most. Owned by the owner of the holders of its blocks (a name repository, a
// database's object owner, a pool manager). One thread at a time.
#ifndef QMX_CORRBLOCKARENA_H
#define QMX_CORRBLOCKARENA_H
#include <cstddef>
#include <memory>
#include <vector>

#include "QmxCorrExport.h"

class QMX_CORR_EXPORT Qmx_CorrBlockArena {
public:
    // Class c gives blocks of blockSizes[c] bytes. REQUIRES: every size is a positive multiple
    // of 8.
    explicit Qmx_CorrBlockArena(const std::vector<std::size_t>& blockSizes);
    ~Qmx_CorrBlockArena();
    Qmx_CorrBlockArena(const Qmx_CorrBlockArena&) = delete;
    Qmx_CorrBlockArena& operator=(const Qmx_CorrBlockArena&) = delete;

    std::size_t GetBlockSize(std::size_t sizeClass) const { return m_classes[sizeClass].blockSize; }
    // An uninitialised block of class `sizeClass`, aligned to 8 bytes. Throws std::bad_alloc.
    void* Allocate(std::size_t sizeClass);
    // Gives back a block that Allocate(sizeClass) returned, for the class's next Allocate.
    void Release(void* block, std::size_t sizeClass);
    // For an owner about to destroy the arena with blocks still held: from now on Release
    // keeps nothing, and a holder that asks Reuses first need not touch its block at all.
    void StopReuse() { m_reuse = false; }
    bool Reuses() const { return m_reuse; }
    // Bytes of all chunks, for tests and statistics.
    std::size_t GetChunkBytes() const { return m_chunkBytes; }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    struct Chunk {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t size;
    };
    struct SizeClass {
        std::size_t blockSize;
        FreeBlock* freeList;  // blocks given back, each linked through its first bytes
    };

    // `size` bytes of fresh chunk space.
    void* Carve(std::size_t size);
    unsigned char* NewChunk(std::size_t size);

    std::vector<SizeClass> m_classes;
    std::vector<Chunk> m_chunks;
    unsigned char* m_next = nullptr;  // the uncut rest of the chunk blocks are cut from
    std::size_t m_left = 0;           // its bytes
    std::size_t m_nextChunkSize;      // of the next chunk blocks are cut from
    std::size_t m_chunkBytes = 0;
    bool m_reuse = true;
};

#endif
