#include "Vesk_ZstdContexts.h"

#include <memory>

namespace Vesk {

namespace {

struct CompressorFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DecompressorFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

thread_local std::unique_ptr<ZSTD_CCtx, CompressorFree> t_spareCompressor;
thread_local std::unique_ptr<ZSTD_DCtx, DecompressorFree> t_spareDecompressor;

}  // namespace

ZSTD_CCtx* ZstdContexts::TakeCompressor() {
    ZSTD_CCtx* context = t_spareCompressor.release();
    if (!context) return ZSTD_createCCtx();
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    return context;
}

ZSTD_DCtx* ZstdContexts::TakeDecompressor() {
    ZSTD_DCtx* context = t_spareDecompressor.release();
    if (!context) return ZSTD_createDCtx();
    ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
    return context;
}

void ZstdContexts::Return(ZSTD_CCtx* context) {
    if (!context) return;
    if (t_spareCompressor) {
        ZSTD_freeCCtx(context);
        return;
    }
    t_spareCompressor.reset(context);
}

void ZstdContexts::Return(ZSTD_DCtx* context) {
    if (!context) return;
    if (t_spareDecompressor) {
        ZSTD_freeDCtx(context);
        return;
    }
    t_spareDecompressor.reset(context);
}

}  // namespace Vesk
