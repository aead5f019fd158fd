#include "adapters/frame_collection.hpp"

#include <utility>

namespace tavro::adapters {

namespace {

thread_local FrameCollection* open_collection = nullptr;

}  // namespace

FrameCollection::FrameCollection() : outer(open_collection) { open_collection = this; }

FrameCollection::~FrameCollection() { open_collection = outer; }

FrameCollection* FrameCollection::on_this_thread() { return open_collection; }

void FrameCollection::add(std::shared_ptr<const std::string> frame) {
    frames.push_back(std::move(frame));
}

std::vector<std::shared_ptr<const std::string>> FrameCollection::take() {
    std::vector<std::shared_ptr<const std::string>> taken;
    taken.swap(frames);
    return taken;
}

}  // namespace tavro::adapters
