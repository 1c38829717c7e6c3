/*
 * A fixture that sets up one fake device holding one tag, one routine and one recurring schedule,
 * all with id 1, and loads them into the controller. Every command the device gets goes first
 * through applyOnDevice, which changes the device's data at once, and then through answerLater,
 * which sends the whole tag or schedule list as it then stands only after a fixed delay on the
 * test scheduler. So a test can make a second edit before the answer to the first arrives, and
 * check that the older list does not undo the newer edit.
 */
#pragma once

#include "TavrikCore/Support/Text.hpp"
#include "tests/controller/ControllerTestSupport.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace tavrik::test {

// The user edits at an ordinary pace while the device answers each command a moment later with its
// whole list as it then stands: an answer to an older edit must never undo a newer one.
class LateAnsweringDeviceTest : public ControllerTest {
protected:
    // The delay between a command and its answer, counted in the test scheduler's virtual time.
    static constexpr std::chrono::milliseconds latency { 300 };

    void SetUp() override
    {
        FakeTavrik& tavrik = addDevice();
        tavrik.data.tags = { { 1, "01", "Hall" } };
        tavrik.data.routines = { { 1, "Morning", {}, {}, {} } };
        ScheduledRoutine schedule;
        schedule.id = 1;
        schedule.routineId = 1;
        schedule.hour = 8;
        schedule.days = 127;
        schedule.enabled = true;
        schedule.type = "recurring";
        tavrik.data.schedules = { schedule };
        // The handler sends nothing right away; the delayed list from answerLater is the only
        // answer.
        tavrik.answerCommand = [this](const std::string& channel, const std::string& command) {
            applyOnDevice(channel, command);
            answerLater(channel);
            return std::vector<Json> {};
        };
        loadFromDevice();
        // Tests rely on the loaded tag and schedule, so the fixture stops here if loading did not
        // finish.
        ASSERT_TRUE(controller->hasLoadedData());
    }

    // The text after "<name>=", without its quotes; the device keeps names without trailing blanks.
    static std::optional<std::string> argument(const std::string& command, const std::string& name)
    {
        // The leading space keeps the search from matching a longer key that ends in the name. The
        // value runs to the end of the command, and "+ 2" skips the space and the equals sign: `
        // name="Hall"` gives `"Hall"`, then `Hall`.
        const std::size_t at = command.find(" " + name + "=");
        if (at == std::string::npos) {
            return std::nullopt;
        }
        std::string value = command.substr(at + name.size() + 2);
        if (value.size() >= 2 && value.front() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }

    void applyOnDevice(const std::string& channel, const std::string& command)
    {
        // Only edits to the item with id 1 change the data; any other command still gets a full
        // list back.
        if (channel == "tag" && command.starts_with("update id=1 ")) {
            TagInfo& tag = device->data.tags.at(0);
            // An argument that is missing keeps the current value, so a partial edit changes only
            // what it names.
            tag.name = text::trimmed(argument(command, "name").value_or(tag.name));
            tag.uid = argument(command, "uid").value_or(tag.uid);
        } else if (channel == "schedule" && command.starts_with("update id=1 ")) {
            ScheduledRoutine& schedule = device->data.schedules.at(0);
            // std::stoll throws if the argument text is not a number.
            schedule.hour = std::stoll(argument(command, "hour").value_or(std::to_string(schedule.hour)));
            schedule.minute = std::stoll(argument(command, "minute").value_or(std::to_string(schedule.minute)));
        }
    }

    void answerLater(const std::string& channel)
    {
        Json message;
        if (channel == "tag") {
            Json tags = Json::array();
            for (const TagInfo& tag : device->data.tags) {
                tags.push_back(toJson(tag));
            }
            message = { { "type", "tags_state" }, { "tags", tags } };
        } else {
            Json schedules = Json::array();
            for (const ScheduledRoutine& schedule : device->data.schedules) {
                schedules.push_back(toJson(schedule));
            }
            message = { { "type", "state" }, { "schedules", schedules } };
        }
        // The message is captured by value, so it carries the data as it stood when this command
        // was applied, even if a later edit lands before it is sent.
        scheduler.schedule(latency, [this, message] { device->send(message); });
    }
};

} // namespace tavrik::test
