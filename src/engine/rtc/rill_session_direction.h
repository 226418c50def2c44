// Direction of a session, as the peer's offer says. The local description answers with the
// mirror image: recvonly when the peer only sends, sendonly when it only receives.
#pragma once

#include <cstdint>

enum RillSessionDirection : int32_t {
    RILL_DIR_PEER_SENDS = 0,
    RILL_DIR_PEER_RECEIVES = 1,
    RILL_DIR_BOTH = 2,
};
