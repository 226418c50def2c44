// Temporary stand-in for the engine context until engine/rillutil provides it.
#pragma once

#include "engine/media/shim/rill_media_config.h"

class RillContext {
public:
    virtual ~RillContext() = default;
    RillMediaConfig config;
};
