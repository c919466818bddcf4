/*
 * Hashes one byte range, or two ranges as if they were joined, into a 64-bit XXH3 value.
 */
#include "Qmx_CorrIndexBytes.h"

#include <xxhash.h>

#include <new>

std::uint64_t Qmx_CorrIndexBytes::Hash64(const char* first, std::size_t firstSize,
                                         const char* second, std::size_t secondSize) {
    // An empty second range takes the one-shot call, which gives the same value as streaming the
    // first range alone.
    if (secondSize == 0) return XXH3_64bits(first, firstSize);
    XXH3_state_t* state = XXH3_createState();
    if (!state) throw std::bad_alloc();
    XXH3_64bits_reset(state);
    XXH3_64bits_update(state, first, firstSize);
    XXH3_64bits_update(state, second, secondSize);
    const std::uint64_t hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return hash;
}
