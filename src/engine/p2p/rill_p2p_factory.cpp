/*
 * Picks the capture owner: each call returns a new screen capture owner.
 */
#include "engine/p2p/rill_p2p_factory.h"

#include "engine/p2p/rill_p2p_caputre_screen.h"

std::unique_ptr<RillP2pCapture> RillP2pFactory::createCapture(RillContext* context) {
    return std::make_unique<RillP2pCaputreScreen>(context);
}
