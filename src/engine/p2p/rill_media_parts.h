// The media library's share of the P2P handle's parts: the publish pipeline and the decoders
// of the receive path (FFmpeg for H.264/H.265, libopus for Opus; Speex and AAC are not built,
// so those streams get no decoder). The sessions factory stays the caller's to fill.
#pragma once

#include "engine/p2p/rill_p2p_handle_impl.h"

void rill_add_media_parts(RillP2pParts* parts);

// Everything a running station uses: the media parts and sessions over the WebRTC transport.
RillP2pParts rill_station_parts();
