#include "TavrikLink/Controller/HeldEdits.hpp"

#include <utility>

namespace tavrik {

bool HeldEdits::begin(std::string device, Shown shown)
{
    if (owner) {
        return false;
    }
    owner = std::move(device);
    data = std::move(shown);
    held.clear();
    return true;
}

const std::string& HeldEdits::device() const
{
    static const std::string none;
    return owner ? *owner : none;
}

bool HeldEdits::hold(Edit edit)
{
    if (!owner) {
        return false;
    }
    std::erase_if(held, [&](const Edit& earlier) { return earlier.key == edit.key; });
    held.push_back(std::move(edit));
    return true;
}

std::vector<HeldEdits::Edit> HeldEdits::take()
{
    std::vector<Edit> edits = std::move(held);
    held.clear();
    owner.reset();
    data = {};
    return edits;
}

} // namespace tavrik
