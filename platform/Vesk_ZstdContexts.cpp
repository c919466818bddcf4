#include "Vesk_ZstdContexts.h"

namespace Vesk {

namespace {

// The spare contexts are plain pointers, usable to the thread's very end: a stream closed by a
// static object's destructor after the thread's own destructors have run must find no spare
// rather than a freed one. The keeper frees them and shuts the store when the thread ends.
thread_local ZSTD_CCtx* t_spareCompressor = nullptr;
thread_local ZSTD_DCtx* t_spareDecompressor = nullptr;
thread_local bool t_closed = false;

struct SpareKeeper {
    ~SpareKeeper() {
        ZSTD_freeCCtx(t_spareCompressor);
        ZSTD_freeDCtx(t_spareDecompressor);
        t_spareCompressor = nullptr;
        t_spareDecompressor = nullptr;
        t_closed = true;
    }
};

// Made on the first return, so that its destructor is registered for this thread.
void KeepSpares() { static thread_local SpareKeeper keeper; }

}  // namespace

ZSTD_CCtx* ZstdContexts::TakeCompressor() {
    ZSTD_CCtx* context = t_spareCompressor;
    if (!context) return ZSTD_createCCtx();
    t_spareCompressor = nullptr;
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    return context;
}

ZSTD_DCtx* ZstdContexts::TakeDecompressor() {
    ZSTD_DCtx* context = t_spareDecompressor;
    if (!context) return ZSTD_createDCtx();
    t_spareDecompressor = nullptr;
    ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
    return context;
}

void ZstdContexts::Return(ZSTD_CCtx* context) {
    if (!context) return;
    if (t_closed || t_spareCompressor) {
        ZSTD_freeCCtx(context);
        return;
    }
    KeepSpares();
    t_spareCompressor = context;
}

void ZstdContexts::Return(ZSTD_DCtx* context) {
    if (!context) return;
    if (t_closed || t_spareDecompressor) {
        ZSTD_freeDCtx(context);
        return;
    }
    KeepSpares();
    t_spareDecompressor = context;
}

}  // namespace Vesk
