// Payload storage of one ring: units of a fixed size, handed out on demand. A unit is allocated
// the first time it is needed and comes back when its frame is consumed, so the memory a ring
// holds follows the frames it holds, not its slot count. A few returned units are kept for the
// next frames, so a ring whose reader keeps up allocates nothing in steady state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class RillBufferManager {
  public:
    using Unit = std::unique_ptr<uint8_t[]>;
    // Returned units kept beyond those in use.
    static constexpr size_t kSpareUnits = 2;

    RillBufferManager(uint32_t unitCount, uint32_t unitSize);

    // A unit of unitSize bytes (contents undefined); null when the allocation fails.
    Unit acquire();
    // Gives a unit back; it is kept as a spare or freed.
    void release(Unit unit);

    uint32_t unitSize() const { return unitSize_; }
    uint32_t unitCount() const { return unitCount_; }
    size_t spareUnits() const { return spare_.size(); }

  private:
    std::vector<Unit> spare_;
    uint32_t unitSize_;
    uint32_t unitCount_;
};
