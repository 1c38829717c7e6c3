#pragma once

#include "TavrikCore/Model/Commands.hpp"
#include "TavrikCore/Model/RoutineModels.hpp"
#include "TavrikCore/Model/ScheduleModels.hpp"
#include "TavrikCore/Model/TagModels.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrik {

// The user's edits that the device has not taken while it is out of reach, kept for its return.
// They belong to the device whose data they were made on: another device never receives them.
// Holding begins when that device's data leave the screen and ends when they are either applied
// over the data the device sends once it is back, or told as not saved.
class HeldEdits {
public:
    struct Edit {
        // Where it is told when it is not saved.
        AtomicCommandChannel channel = AtomicCommandChannel::routine;
        // What it changed ("tag:3:name"); a later edit of the same key replaces it.
        std::string key;
        // What the user did, as the window tells it: "tag “Desk” renamed “Desk lamp”".
        std::string words;
        // Brings the edit onto the device's data as they are now, through the ordinary operations.
        std::function<void()> apply;
    };

    // The device's data as they were last shown, for the edits made on them meanwhile.
    struct Shown {
        std::map<std::uint32_t, RoutineDetailModel> routineDetails;
        std::vector<TagInfo> tags;
        std::vector<ScheduledRoutine> schedules;
    };

    // Starts holding edits made on `device`'s data; false, changing nothing, when already holding.
    bool begin(std::string device, Shown shown);
    bool holding() const { return owner.has_value(); }
    // The device the edits belong to: its Bluetooth address or the simulator's session.
    const std::string& device() const;
    const Shown& shown() const { return data; }
    // Holds `edit` in place of an earlier one of its key; false when not holding.
    bool hold(Edit edit);
    const std::vector<Edit>& edits() const { return held; }
    // Ends holding, giving the edits in the order they were made.
    std::vector<Edit> take();

private:
    std::optional<std::string> owner;
    Shown data;
    std::vector<Edit> held;
};

} // namespace tavrik
