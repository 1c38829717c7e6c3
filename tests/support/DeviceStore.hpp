#pragma once

#include "TavrikCore/Model/SyncPayloads.hpp"
#include "TavrikCore/Support/Json.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrik::test {

// What a Tavrik does with the application's "channel:command" lines: it changes its own data as the
// command says and answers with what it now holds (the whole tag list, the routine's detail, the
// schedules; nothing for settings). A command naming a routine, step, group or tag it does not hold
// is refused with an "error", as the device refuses it.
class DeviceStore {
public:
    // The words of a command after its verb: `name=value`, quoted values unquoted.
    static std::map<std::string, std::string> arguments(const std::string& command);

    // Applies the command to `data`; gives the device's answers.
    static std::vector<Json> apply(SyncDataEnvelope& data, const std::string& channel, const std::string& command);

    // The device's "routine_detail" of one routine.
    static Json routineDetail(const RoutinePayload& routine);
    static Json tagsState(const std::vector<TagInfo>& tags);
};

} // namespace tavrik::test
