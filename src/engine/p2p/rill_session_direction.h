// Direction of a session, as the peer's offer says.
#pragma once

#include <cstdint>

// Direction of a session, as the peer's offer says: 0 the peer only sends, 1 it only
// receives, 2 both.
enum RillSessionDirection : int32_t {
    RILL_DIR_PEER_SENDS = 0,
    RILL_DIR_PEER_RECEIVES = 1,
    RILL_DIR_BOTH = 2,
};
