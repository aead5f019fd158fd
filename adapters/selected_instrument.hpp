#pragma once

#include <memory>
#include <mutex>

#include "foundation/instrument.hpp"

namespace tavro::adapters {

// The selected instrument, handed between threads: a connection thread selects one while the
// worker and the command handlers read it. A lock rather than std::atomic<std::shared_ptr>,
// whose load in this compiler's library releases its inner lock without ordering the reader.
// Its lock is held only for the copy of the pointer, or for an answer's write to one field
// (`while_selected`), which takes that field's own mutex and nothing else.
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

    // Runs `write` when `asked` is the instrument selected (the same id), holding the lock, so
    // that no selection comes between the check and the write. `write` takes no lock but one
    // field's own mutex, and selects nothing.
    template <typename Write>
    void while_selected(const std::shared_ptr<Instrument>& asked, const Write& write) const {
        std::lock_guard lock(mutex);
        if (selected && asked && selected->id == asked->id) write();
    }

private:
    mutable std::mutex mutex;
    std::shared_ptr<Instrument> selected;
};

}  // namespace tavro::adapters
