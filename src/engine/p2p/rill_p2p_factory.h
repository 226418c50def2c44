// Builds the engine's objects from the implementations the host hands it.
#pragma once

#include <memory>

#include "engine/p2p/rill_p2p_capture.h"
#include "engine/p2p/rill_p2p_handle_impl.h"
#include "engine/p2p/rill_p2p_message_handle.h"

class RillContext;

class RillP2pFactory {
  public:
    explicit RillP2pFactory(RillP2pParts parts) : parts_(std::move(parts)) {}
    virtual ~RillP2pFactory() = default;

    // The engine's message handle, owning a P2P handle for the context (which starts screen
    // capture and the signalling server). The caller starts its thread.
    std::unique_ptr<RillP2pMessageHandle> createMessageHandle(bool hasAudio, RillContext* context,
                                                              RillSysMessageI* host,
                                                              RillSysMessageHandleI* receiver) const;

    // The capture owner: always a screen capture owner, whatever capture kind the caller has
    // in mind (rill_p2p_factory.cpp).
    static std::unique_ptr<RillP2pCapture> createCapture(RillContext* context);

  private:
    RillP2pParts parts_;
};
