#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tavro::adapters {

// The frames the adapter sends from one thread while a collection is open on it, gathered there
// instead of broadcast: one client's snapshot is made by the code that broadcasts the same events
// to every client. A collection is opened and closed on one thread; one opened inside another
// gathers until it closes, and the outer one then gathers again.
class FrameCollection {
public:
    FrameCollection();
    ~FrameCollection();
    FrameCollection(const FrameCollection&) = delete;
    FrameCollection& operator=(const FrameCollection&) = delete;

    // The collection open on the calling thread, or none.
    static FrameCollection* on_this_thread();

    void add(std::shared_ptr<const std::string> frame);
    // The frames gathered so far, in their order; none are left.
    std::vector<std::shared_ptr<const std::string>> take();

private:
    std::vector<std::shared_ptr<const std::string>> frames;
    FrameCollection* const outer;
};

}  // namespace tavro::adapters
