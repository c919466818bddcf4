// Vesk::ZstdContexts: the zstd contexts of the compressed streams, kept for the next stream of
// the same thread. A database holds one small compressed stream per container, and making a
// context for each (its tables allocated and cleared) cost more than compressing the stream.
// A context taken is as new: its session and parameters are reset, so a stream's bytes do not
// depend on the streams before it. Each thread keeps one context of each kind, freed when the
// thread ends.
#ifndef VESK_ZSTDCONTEXTS_H
#define VESK_ZSTDCONTEXTS_H
#include <zstd.h>

namespace Vesk {

class ZstdContexts {
public:
    // Null when zstd has no memory.
    static ZSTD_CCtx* TakeCompressor();
    static ZSTD_DCtx* TakeDecompressor();
    // Null is ignored. The context must not be used afterwards.
    static void Return(ZSTD_CCtx* context);
    static void Return(ZSTD_DCtx* context);
};

}  // namespace Vesk

#endif
