#include "engine/p2p/rill_p2p_factory.h"

std::unique_ptr<RillP2pMessageHandle> RillP2pFactory::createMessageHandle(
    bool hasAudio, RillContext* context, RillSysMessageI* host, RillSysMessageHandleI* receiver) const {
    auto handle = std::make_unique<RillP2pHandleImpl>(hasAudio, context, host, parts_);
    return std::make_unique<RillP2pMessageHandle>(std::move(handle), context, receiver);
}
