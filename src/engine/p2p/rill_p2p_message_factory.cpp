#include "base/rill_log.h"
#include "base/rill_process_limits.h"
#include "engine/p2p/rill_p2p_factory.h"

std::unique_ptr<RillP2pMessageHandle> RillP2pFactory::createMessageHandle(
    bool hasAudio, RillContext* context, RillSysMessageI* host, RillSysMessageHandleI* receiver) const {
    // Before anything opens a descriptor: every program that runs the engine comes through here.
    const long descriptors = rill_raise_descriptor_limit();
    rill_log_line(RILL_LOG_TRACE, "\nopen descriptors allowed: %ld", descriptors);
    auto handle = std::make_unique<RillP2pHandleImpl>(hasAudio, context, host, parts_);
    return std::make_unique<RillP2pMessageHandle>(std::move(handle), context, receiver);
}
