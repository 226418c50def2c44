// Payload storage of one ring: one contiguous block cut into equal units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class RillBufferManager {
  public:
    RillBufferManager(uint32_t unitCount, uint32_t unitSize);

    // The next unit, round robin over all units.
    uint8_t* nextUnit();

    uint32_t unitSize() const { return unitSize_; }
    uint32_t unitCount() const { return unitCount_; }

  private:
    std::vector<uint8_t> storage_;
    uint32_t next_ = 0;
    uint32_t unitSize_;
    uint32_t unitCount_;
};
