/*
 * Turns queued system messages into calls on the owned P2P handle. The constructor hands this
 * queue to the handle as its poster. dispatchMessage runs on the message thread for each message.
 * The destructor stops that thread before the handle is destroyed.
 */
#include "engine/p2p/rill_p2p_message_handle.h"

#include <utility>

RillP2pMessageHandle::RillP2pMessageHandle(std::unique_ptr<RillP2pHandle> handle, RillContext* context,
                                           RillSysMessageHandleI* receiver)
    : handle_(std::move(handle)), context_(context), receiver_(receiver) {
    initResources();
    // The handle's engine objects post their notices (6 and 7) into this queue.
    if (handle_) handle_->setMessagePoster(this);
}

RillP2pMessageHandle::~RillP2pMessageHandle() {
    // The message thread may be inside dispatchMessage: stop it before the handle goes away.
    stopAndWait();
    releaseResources();
}

void RillP2pMessageHandle::releaseResources() {
    context_ = nullptr;
    handle_.reset();
}

// Only start-capture, connect-url and disconnect reach the handle, and every other type yields 0.
// A connect-url with empty text also yields 0, so its replyTo hears success.
int32_t RillP2pMessageHandle::dispatchMessage(RillSysMessageRecord& message) {
    int32_t result = 0;
    switch (message.type) {
        case RILL_MSG_START_CAPTURE:
            if (handle_) handle_->startCapture();
            break;
        case RILL_MSG_CONNECT_URL:
            if (!message.text.empty() && handle_) result = handle_->connectUrl(message.text.c_str());
            break;
        case RILL_MSG_DISCONNECT:
            if (handle_) handle_->disconnect();
            break;
        default:
            break;
    }
    if (message.replyTo != nullptr) {
        if (result != 0)
            message.replyTo->onFailure(result);
        else
            message.replyTo->onSuccess();
    }
    if (receiver_ != nullptr) receiver_->onMessageHandled(message, result);
    return result;
}
