// Qmx_CorrBlockPipeline: a byte stream made of numbered blocks, built on two threads and handed
// on in order. A commit's pool records are most of its work and independent of each other: the
// caller's thread builds the even blocks and a thread of the pipeline's own the odd ones, one
// block ahead, while the caller's thread hands every block on, in order, as it comes.
#ifndef QMX_CORRBLOCKPIPELINE_H
#define QMX_CORRBLOCKPIPELINE_H
#include <cstddef>
#include <functional>
#include <string>

#include "QmxCorrExport.h"
#include "Qmx_CorrDb.h"

class QMX_CORR_EXPORT Qmx_CorrBlockPipeline {
public:
    // Appends block `block` to `bytes` (empty when called). Runs on both threads at once, for
    // distinct blocks: it may only read what the other thread reads too.
    using Build = std::function<void(std::size_t block, std::string& bytes)>;
    // Completes a built block on the caller's thread, just before it is handed on: what only
    // that thread may do (reading a stream, say).
    using Finish = std::function<void(std::size_t block, std::string& bytes)>;

    // Builds, finishes and emits blocks 0 to count - 1. Few blocks are built on the caller's
    // thread alone, where a thread would cost more than it saves. The first exception of
    // `build`, `finish` or `emit` is thrown once the other thread has stopped; blocks after
    // it are not emitted.
    static void Run(std::size_t count, const Build& build, const Finish& finish,
                    const Qmx_CorrDb::ByteEmitter& emit);
};

#endif
