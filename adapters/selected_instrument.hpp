#pragma once

#include <memory>
#include <mutex>

#include "foundation/instrument.hpp"

namespace tavro::adapters {

// The selected instrument, handed between threads: a connection thread selects one while the
// worker and the command handlers read it. A lock rather than std::atomic<std::shared_ptr>,
// whose load in this compiler's library releases its inner lock without ordering the reader.
// Its lock is a leaf: held only for the copy of the pointer.
class SelectedInstrument {
public:
    std::shared_ptr<Instrument> load() const {
        std::lock_guard lock(mutex);
        return selected;
    }
    void store(std::shared_ptr<Instrument> instrument) {
        std::lock_guard lock(mutex);
        selected.swap(instrument);
        // The instrument replaced leaves memory here, after the lock, if this held it last.
    }

private:
    mutable std::mutex mutex;
    std::shared_ptr<Instrument> selected;
};

}  // namespace tavro::adapters
