/*
 * Holds per-thread notification depth and two process-wide deletion emitters, created on first use
 * and never freed.
 */
#include "Qmx_CorrEvent.h"

namespace Qmx_CorrEvent {

int& NotificationDepth() {
    static thread_local int depth = 0;
    return depth;
}

Emitter1<Qmx_CorrMgr*>& GetCorrMgrDeletedEmitter() {
    static auto* emitter = new Emitter1<Qmx_CorrMgr*>();
    return *emitter;
}

Emitter1<Qmx_CorrContainer*>& GetCorrContainerDeletedEmitter() {
    static auto* emitter = new Emitter1<Qmx_CorrContainer*>();
    return *emitter;
}

}  // namespace Qmx_CorrEvent
