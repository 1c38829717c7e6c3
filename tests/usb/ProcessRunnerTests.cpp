/*
 * Runs real shell scripts through ProcessRunner's collecting and streaming modes and checks what
 * each mode reports. It covers which stream becomes the output or error text, how exit codes and
 * signals become error codes, how arguments and standard input reach the helper, how bad byte
 * sequences are replaced, and how cancelling ends a helper. The fixture writes each script into a
 * temporary directory and starts it. It then spins the Qt event loop until the completion callback
 * has stored an outcome, so every test relies on ProcessRunner finishing through events rather
 * than blocking the caller.
 */
#include "TavrikLink/Usb/ProcessRunner.hpp"
#include "TavrikLink/Usb/UsbOnboardingService.hpp"
#include "tests/support/qt/QtTestSupport.hpp"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tavrik;

namespace {

class ProcessRunnerTest : public ::testing::Test {
protected:
    // Every script of a test lives here, and the directory is removed with its contents when the
    // fixture is destroyed.
    QTemporaryDir directory;

    // Writes the body after a POSIX shell line into a file named from the next counter value, so
    // the scripts of one test never overwrite each other.
    std::string script(const std::string& body)
    {
        const QString path = directory.filePath(QString("helper%1.sh").arg(++count));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\n" + body + "\n").c_str());
        file.close();
        // Without the owner execute bit the script could not be started as a program; group and
        // others get no rights at all.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path.toStdString();
    }

    // If the outcome never arrives, the expectation fails and a failure outcome is returned, so
    // the test goes on without reading an empty optional.
    UsbRunOutcome wait(std::optional<UsbRunOutcome>& outcome)
    {
        EXPECT_TRUE(test::processEventsUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(UsbRunOutcome::failure(UsbError("test", -1, "no outcome")));
    }

    UsbRunOutcome collect(
        const std::string& body, std::optional<Data> input = std::nullopt, std::vector<std::string> arguments = {})
    {
        std::optional<UsbRunOutcome> outcome;
        // The completion writes into this frame's local outcome by reference, so the frame must
        // stay alive until wait has seen it filled.
        ProcessRunner::run(script(body), arguments, std::move(input), [&](UsbRunOutcome result) { outcome = result; });
        return wait(outcome);
    }

    // Each delivered line is appended to the caller's vector while the run goes on; the final
    // outcome arrives separately through the second callback.
    UsbRunOutcome stream(const std::string& body, std::vector<std::string>& lines)
    {
        std::optional<UsbRunOutcome> outcome;
        ProcessRunner::runStreaming(
            script(body), {}, [&](const std::string& line) { lines.push_back(line); },
            [&](UsbRunOutcome result) { outcome = result; });
        return wait(outcome);
    }

    // Counter for script names; it is raised before use, so the first script of a test is
    // helper1.sh.
    int count = 0;
};

TEST_F(ProcessRunnerTest, CollectedRunsPreferErrorOutputForFailuresAndStandardOutputForSuccess)
{
    // Standard output holds the word and standard error holds it padded with spaces and a newline;
    // the description is the bare word, so the padding is trimmed away.
    const auto failed = collect("printf 'word'; printf '  word \\n' >&2; exit 1");
    ASSERT_FALSE(failed.succeeded());
    EXPECT_EQ(failed.error->domain(), "TavrikLinkProcess");
    EXPECT_EQ(failed.error->code(), 1);
    EXPECT_EQ(failed.error->description(), "word");

    // With no text on either stream, the fixed fallback description is used and the exit code
    // still comes through unchanged.
    const auto quiet = collect("exit 4");
    EXPECT_EQ(quiet.error->description(), "Command failed.");
    EXPECT_EQ(quiet.error->code(), 4);

    // On success with empty standard output, standard error becomes the output.
    EXPECT_EQ(collect("printf 'only here' >&2").output, "only here");
    // When both streams hold text, a successful run's output is standard output alone.
    EXPECT_EQ(collect("printf 'out'; printf 'err' >&2").output, "out");
}

TEST_F(ProcessRunnerTest, ArgumentsReachTheHelperUnchangedWithoutAShell)
{
    // Each argument holds something a shell would split, expand or unquote; the bracketed echo
    // shows each one arrives as a single literal argument.
    const auto outcome
        = collect("for a in \"$@\"; do printf '[%s]' \"$a\"; done", std::nullopt, { "a b", "$HOME", "*", "'q'" });
    EXPECT_EQ(outcome.output, "[a b][$HOME][*]['q']");
}

TEST_F(ProcessRunnerTest, StandardInputIsWrittenThenClosedOrIsTheNullDevice)
{
    // The space and the backslash must arrive byte for byte; the appended line feed is echoed back
    // by cat as part of the output.
    const std::string password = "pa ss\\word";
    Data input(password.begin(), password.end());
    input.push_back('\n');
    EXPECT_EQ(collect("cat", input).output, "pa ss\\word\n");
    // Without input the helper must see end of file at once instead of waiting for a terminal.
    const auto outcome = collect("cat; printf 'done'");
    // cat finds end of file at once, so the script goes on and prints only its final word.
    EXPECT_EQ(outcome.output, "done");
}

TEST_F(ProcessRunnerTest, StreamingDeliversOnlyLineFeedTerminatedLines)
{
    std::vector<std::string> lines;
    // The output holds a carriage return inside the first line, an empty line, and a last fragment
    // with no line feed.
    const auto outcome = stream("printf 'first\\r half\\n\\nsecond'", lines);
    // Only the two pieces ended by a line feed become lines, the empty one included; second is
    // never delivered as a line.
    EXPECT_EQ(lines, (std::vector<std::string> { "first\r half", "" }));
    // The result drops empty lines while cleaning; a carriage return inside a line stays.
    EXPECT_EQ(outcome.output, "first\r half\nsecond");
}

TEST_F(ProcessRunnerTest, AFailedRunSaysTheHelpersMessageAloneAndKeepsWhatItPrinted)
{
    std::vector<std::string> lines;
    // Both printed lines are protocol lines, which cleaning drops; with no text left, the
    // description falls back to the fixed one.
    const auto progressOnly = stream("printf 'USB_FLASH_PROGRESS 1 2\\nUSB_FLASH_VERIFIED x\\n'; exit 3", lines);
    ASSERT_FALSE(progressOnly.succeeded());
    EXPECT_EQ(progressOnly.error->code(), 3);
    EXPECT_EQ(progressOnly.error->description(), "Command failed.");

    // The protocol lines are for the application: they reach it, never the user's text.
    const struct {
        const char* name;
        std::string body;
        std::string message;
        std::string printed;
    } failures[] = {
        { "streamed status, then the message",
            "printf 'USB_PROBE_STATUS {\"type\":\"status\"}\\nwriting\\n'; "
            "printf 'Cannot open /dev/ttyUSB0: busy.\\n' >&2; exit 3",
            "Cannot open /dev/ttyUSB0: busy.", "USB_PROBE_STATUS {\"type\":\"status\"}\nwriting" },
        { "nothing on standard error", "printf 'USB_RESET /dev/ttyACM1\\nno answer\\n'; exit 1", "no answer",
            "USB_RESET /dev/ttyACM1\nno answer" },
    };
    // Each script runs once streaming and once collected, so both modes are held to the same
    // description and printed text.
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        lines.clear();
        const auto streamed = stream(failure.body, lines);
        ASSERT_FALSE(streamed.succeeded());
        EXPECT_EQ(streamed.error->description(), failure.message);
        EXPECT_EQ(streamed.printed, failure.printed);
        const auto collected = collect(failure.body);
        ASSERT_FALSE(collected.succeeded());
        EXPECT_EQ(collected.error->description(), failure.message);
        // The collected printed text keeps the final line feed that the streamed text, built from
        // delivered lines, does not have.
        EXPECT_EQ(collected.printed, failure.printed + "\n");
    }

    lines.clear();
    // Neither stream ends with a line feed, so no line is delivered, yet the output holds both
    // leftovers, standard output first, joined by a line feed.
    const auto remainders = stream("printf 'tail-out'; printf 'tail-err' >&2", lines);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(remainders.output, "tail-out\ntail-err");
}

TEST_F(ProcessRunnerTest, OutputThatIsNoTextIsKeptWithEachBadSequenceReplaced)
{
    // A name cut inside its last letter, and a byte no text holds; a line, and a last unended one.
    const std::string said = "printf 'held by \\320\\274\\320 (\\377)\\n' >&2; printf 'out \\377' >&2; ";
    // The expected text of the first standard error line, with each invalid sequence turned into
    // U+FFFD.
    const std::string shown = "held by \u043c\uFFFD (\uFFFD)";

    // On failure the description holds both standard error pieces joined by a line feed, each with
    // its replacements.
    const auto collected = collect(said + "exit 3");
    ASSERT_FALSE(collected.succeeded());
    EXPECT_EQ(collected.error->description(), shown + "\nout \uFFFD");
    // On success with empty standard output, the same replaced text becomes the output.
    EXPECT_EQ(collect(said).output, shown + "\nout \uFFFD");

    std::vector<std::string> lines;
    const auto streamed = stream(said + "exit 3", lines);
    // Only the line-feed-ended standard error line is streamed; the unended remainder appears only
    // in the final text.
    EXPECT_EQ(lines, std::vector<std::string> { shown });
    ASSERT_FALSE(streamed.succeeded());
    EXPECT_EQ(streamed.error->description(), shown + "\nout \uFFFD");
    lines.clear();
    // A successful streaming run gives the same replaced text as its output.
    EXPECT_EQ(stream(said, lines).output, shown + "\nout \uFFFD");
}

TEST_F(ProcessRunnerTest, AHelperThatIgnoresTheRequestToStopIsKilledByTheNextOne)
{
    std::optional<UsbRunOutcome> outcome;
    bool ready = false;
    const UsbCancel cancel = ProcessRunner::runStreaming(
        script("trap '' TERM; printf 'ready\\n'; sleep 30"), {}, [&](const std::string&) { ready = true; },
        [&](UsbRunOutcome result) { outcome = result; });
    ASSERT_TRUE(test::processEventsUntil([&] { return ready; }));
    // The first call asks the helper to stop, which it ignores; the second call must end it by
    // SIGKILL, as the expected code shows.
    cancel();
    cancel();
    const auto result = wait(outcome);
    ASSERT_FALSE(result.succeeded());
    // 128 plus the signal number is the shell convention for a process ended by a signal; 9 is
    // SIGKILL.
    EXPECT_EQ(result.error->code(), 128 + 9);
}

TEST_F(ProcessRunnerTest, AHelperKilledByASignalFailsWithANonZeroCode)
{
    // The shell kills itself with SIGKILL after printing, so the code comes from the signal, not
    // from an exit status.
    const auto outcome = collect("printf 'started'; kill -9 $$");
    ASSERT_FALSE(outcome.succeeded());
    EXPECT_EQ(outcome.error->domain(), "TavrikLinkProcess");
    EXPECT_EQ(outcome.error->code(), 128 + 9);
    // One that said nothing is still told apart from a plain failure.
    const auto silent = collect("kill -11 $$");
    ASSERT_FALSE(silent.succeeded());
    // With no text at all, the description names an unexpected stop instead of the plain failure
    // fallback.
    EXPECT_EQ(silent.error->description(), "The USB helper of Tavrik Link stopped unexpectedly.");
}

TEST_F(ProcessRunnerTest, CancellingTerminatesTheHelperAndStillCompletes)
{
    // Both modes keep the same cancel contract: the completion still fires, and it reports a
    // non-zero code.
    for (const bool streaming : { false, true }) {
        std::optional<UsbRunOutcome> outcome;
        // sleep runs in the background while the shell waits for it, so the helper stays alive
        // until it is ended from outside.
        const std::string helper = script("printf 'ready\\n'; sleep 30 & wait");
        UsbCancel cancel;
        bool ready = false;
        if (streaming) {
            cancel = ProcessRunner::runStreaming(
                helper, {}, [&](const std::string&) { ready = true; }, [&](UsbRunOutcome result) { outcome = result; });
            // The streaming run is cancelled only after ready arrives, so cancel reaches a running
            // helper.
            ASSERT_TRUE(test::processEventsUntil([&] { return ready; }));
        } else {
            // The collecting run is cancelled right after starting, possibly before the script has
            // printed anything.
            cancel = ProcessRunner::run(helper, {}, std::nullopt, [&](UsbRunOutcome result) { outcome = result; });
        }
        cancel();
        const auto result = wait(outcome);
        ASSERT_FALSE(result.succeeded());
        // Only a non-zero code is required, because the signal that ends the helper may differ
        // between the two modes.
        EXPECT_NE(result.error->code(), 0);
    }
}

TEST_F(ProcessRunnerTest, AMissingExecutableFailsWithoutCrashing)
{
    std::optional<UsbRunOutcome> outcome;
    // The path lies inside the temporary directory but was never written, so starting it fails;
    // the completion must still arrive as a failure.
    ProcessRunner::run(
        directory.filePath("absent").toStdString(), {}, std::nullopt, [&](UsbRunOutcome result) { outcome = result; });
    EXPECT_FALSE(wait(outcome).succeeded());
}

TEST(UsbOutputLines, OnlyALineFeedEndsALineAndProgressIsCleaned)
{
    // A carriage return before a line feed is dropped, the empty line between b and c is dropped,
    // and carriage return, vertical tab and form feed inside a line do not end it.
    EXPECT_EQ(splitUsbOutputLines("a\r\nb\n\nc\rd\v\fe\n"), (std::vector<std::string> { "a", "b", "c\rd\v\fe" }));
    // Network names may hold the Unicode line and paragraph separators and NEL: the line stays whole.
    for (const std::string separator : { "\u2028", "\u2029", "\u0085" }) {
        // The separator sits inside the name, so splitting on it would cut the first record in two
        // and lose a network.
        const std::string ssid = "Caf" + separator + "\u00e9";
        const std::string output = "USB_WIFI_SCAN {\"type\":\"network\",\"ssid\":\"" + ssid
            + "\",\"rssi\":-40,\"channel\":1,\"auth\":\"wpa2\"}\nUSB_WIFI_SCAN {\"type\":\"network\",\"ssid\":\"Home\","
              "\"rssi\":-60,\"channel\":6,\"auth\":\"wpa2\"}\n";
        // Two records must come back, the first with its name whole and the second untouched.
        const auto networks = UsbOnboardingService::parseUsbWifiNetworks(output, "en_US_POSIX");
        ASSERT_EQ(networks.size(), 2U) << output;
        EXPECT_EQ(networks[0].ssid, ssid);
        EXPECT_EQ(networks[1].ssid, "Home");
    }
    // Only lines whose first word is exactly a protocol tag are dropped; USB_FLASH_PROGRESSX
    // differs and stays, and the final line feed is not kept.
    EXPECT_EQ(
        ProcessRunner::cleanProcessOutput("USB_FLASH_PROGRESS 1 2\nkept\nUSB_FLASH_VERIFIED ok\nUSB_FLASH_PROGRESSX\n"),
        "kept\nUSB_FLASH_PROGRESSX");
}

} // namespace
