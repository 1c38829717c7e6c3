#include "TavrikLink/Controller/HeldEdits.hpp"

#include <algorithm>
#include <iterator>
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
    replayedItems.clear();
    return true;
}

const std::string& HeldEdits::device() const
{
    static const std::string none;
    return owner ? *owner : none;
}

bool HeldEdits::hold(Edit edit)
{
    if (!holding()) {
        return false;
    }
    std::erase_if(held, [&](const Edit& earlier) { return earlier.key == edit.key; });
    held.push_back(std::move(edit));
    return true;
}

std::shared_ptr<HeldEdits::NewItem> HeldEdits::added(AtomicCommandChannel channel, std::uint32_t id) const
{
    for (const Edit& edit : edits()) {
        if (edit.adds && edit.adds->channel == channel && edit.adds->id == id) {
            return edit.adds;
        }
    }
    return nullptr;
}

bool HeldEdits::broughtTo(AtomicCommandChannel channel, std::uint32_t id) const
{
    return std::ranges::any_of(replayedItems, [&](const std::shared_ptr<NewItem>& item) {
        return item->channel == channel && item->brought && item->onDevice == id;
    });
}

void HeldEdits::startReplay()
{
    if (holding()) {
        back = true;
        // What was shown served the edits made while away; the device's own data stand now.
        data = {};
    }
}

std::optional<HeldEdits::Edit> HeldEdits::next()
{
    if (!replaying()) {
        return std::nullopt;
    }
    if (applied == held.size()) {
        take();
        return std::nullopt;
    }
    if (held[applied].adds) {
        replayedItems.push_back(held[applied].adds);
    }
    return std::move(held[applied++]);
}

std::vector<HeldEdits::Edit> HeldEdits::take()
{
    std::vector<Edit> edits(std::make_move_iterator(held.begin() + static_cast<std::ptrdiff_t>(applied)),
        std::make_move_iterator(held.end()));
    held.clear();
    applied = 0;
    replayedItems.clear();
    back = false;
    owner.reset();
    data = {};
    return edits;
}

} // namespace tavrik
