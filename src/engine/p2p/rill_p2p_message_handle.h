// The engine's concrete message handle: dispatches messages 1, 4 and 5 to the P2P handle and
// reports every message to the host.
#pragma once

#include <memory>

#include "engine/p2p/rill_p2p_handle.h"
#include "engine/p2p/rill_sys_message_handle.h"

class RillContext;

// Owns the P2P handle it is given. The engine's factory (`RillP2pFactory::createMessageHandle`
// in engine/p2p) builds the real handle for the context and passes it here; tests pass their
// own. A null handle is allowed: messages 1, 4 and 5 then do nothing.
class RillP2pMessageHandle : public RillSysMessageHandle {
  public:
    RillP2pMessageHandle(std::unique_ptr<RillP2pHandle> handle, RillContext* context,
                         RillSysMessageHandleI* receiver);
    ~RillP2pMessageHandle() override;

    RillP2pHandle* handle() const { return handle_.get(); }
    RillContext* context() const { return context_; }

  protected:
    int32_t dispatchMessage(RillSysMessageRecord& message) override;
    void initResources() override {}
    // Clears the context and destroys the P2P handle; later messages 1, 4 and 5 do nothing.
    void releaseResources() override;

  private:
    std::unique_ptr<RillP2pHandle> handle_;      // allocated by the factory, owned here
    RillContext* context_ = nullptr;             // borrowed
    RillSysMessageHandleI* receiver_ = nullptr;  // borrowed, may be null
};
