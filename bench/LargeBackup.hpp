#pragma once

#include <cstddef>
#include <string>

namespace tavrik::bench {

// A current backup of one routine of `stepCount` steps (900,000 make about 66 MB, under the
// import's cap of 64 MiB), written by hand: building it as a tree would take longer than what is
// measured.
inline std::string largeBackupText(int stepCount)
{
    std::string result = R"({"type":"sync_data","dataVersion":9,"tags":[{"id":1,"uid":"04 A1","name":"Door"}],)"
                         R"("schedules":[],"routines":[{"id":1,"label":"Everything","groups":[],)"
                         R"("startTagIds":[],"steps":[)";
    result.reserve(std::size_t { 74 } * static_cast<std::size_t>(stepCount) + result.size());
    for (int step = 0; step < stepCount; ++step) {
        const std::string number = std::to_string(step);
        result += (step == 0 ? "" : ",");
        result += R"({"id":)" + std::to_string(step + 1) + R"(,"position":)" + number
            + R"(,"tagId":"1","seconds":60,"instruction":""})";
    }
    result += "]}]}";
    return result;
}

} // namespace tavrik::bench
