#include "Qmx_CorrBlockArena.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cassert>
#include <new>
#include <utility>

namespace {

// Small databases (and the many of a test run) start with small chunks; large ones soon cut
// from chunks that the heap still serves from its own pages rather than by a mapping each.
constexpr std::size_t kFirstChunkSize = 1024;
constexpr std::size_t kMaxChunkSize = 64 * 1024;

}  // namespace

// Chunk space not handed out is poisoned, so that AddressSanitizer still reports the use of a
// block after its release, as it would for a heap block; without it the macros do nothing.

Qmx_CorrBlockArena::Qmx_CorrBlockArena(const std::vector<std::size_t>& blockSizes)
    : m_nextChunkSize(kFirstChunkSize) {
    m_classes.reserve(blockSizes.size());
    for (std::size_t size : blockSizes) {
        assert(size > 0 && size % 8 == 0);
        m_classes.push_back(SizeClass{size, nullptr});
    }
}

Qmx_CorrBlockArena::~Qmx_CorrBlockArena() {
    for (const Chunk& chunk : m_chunks) ASAN_UNPOISON_MEMORY_REGION(chunk.bytes.get(), chunk.size);
}

void* Qmx_CorrBlockArena::Allocate(std::size_t sizeClass) {
    SizeClass& entry = m_classes[sizeClass];
    FreeBlock* block = entry.freeList;
    if (!block) return Carve(entry.blockSize);
    ASAN_UNPOISON_MEMORY_REGION(block, entry.blockSize);
    entry.freeList = block->next;
    return block;
}

void Qmx_CorrBlockArena::Release(void* block, std::size_t sizeClass) {
    if (!m_reuse) return;
    SizeClass& entry = m_classes[sizeClass];
    FreeBlock* freed = ::new (block) FreeBlock{entry.freeList};
    entry.freeList = freed;
    ASAN_POISON_MEMORY_REGION(block, entry.blockSize);
}

void* Qmx_CorrBlockArena::Carve(std::size_t size) {
    if (size > m_left) {
        if (size > kMaxChunkSize) {
            unsigned char* own = NewChunk(size);
            ASAN_UNPOISON_MEMORY_REGION(own, size);
            return own;
        }
        while (m_nextChunkSize < size) m_nextChunkSize *= 2;
        // The rest of the old chunk stays unused: it is smaller than the block.
        m_next = NewChunk(m_nextChunkSize);
        m_left = m_nextChunkSize;
        m_nextChunkSize = std::min(m_nextChunkSize * 2, kMaxChunkSize);
    }
    unsigned char* block = m_next;
    m_next += size;
    m_left -= size;
    ASAN_UNPOISON_MEMORY_REGION(block, size);
    return block;
}

unsigned char* Qmx_CorrBlockArena::NewChunk(std::size_t size) {
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[size]);
    unsigned char* bytes = chunk.get();
    m_chunks.push_back(Chunk{std::move(chunk), size});
    m_chunkBytes += size;
    ASAN_POISON_MEMORY_REGION(bytes, size);
    return bytes;
}
