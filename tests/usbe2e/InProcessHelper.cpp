// The simulated board names a member `emit`: it comes before any Qt header.
#include "tests/support/usbboard/SimulatedBoardLink.hpp"

#include "tests/usbe2e/InProcessHelper.hpp"

#include "TavrikLink/Usb/ProcessRunner.hpp"
#include "TavrikUSBFlasher/FlasherCommands.hpp"

#include <QMetaObject>

#include <sstream>
#include <streambuf>

namespace tavrik::test {

namespace {

// Hands every line written to it on as it is completed, and keeps the whole text.
class LineBuffer final : public std::streambuf {
public:
    // The callback gets each completed line without its newline, while every byte, newlines
    // included, is kept in `text`.
    explicit LineBuffer(std::function<void(const std::string&)> onLine)
        : onLine(std::move(onLine))
    {
    }

    std::string text;

protected:
    // No put area is ever set, so each character written through the ostream reaches this override
    // one at a time. End-of-file is answered with a value that is not end-of-file, so the stream
    // does not take it as a failed write.
    int_type overflow(int_type character) override
    {
        if (traits_type::eq_int_type(character, traits_type::eof())) {
            return traits_type::not_eof(character);
        }
        const char byte = traits_type::to_char_type(character);
        text.push_back(byte);
        // Writing "ok\n" calls onLine("ok") and adds all three bytes to `text`. A last line with
        // no newline stays in `line` and is never handed on, though `text` still holds it.
        if (byte == '\n') {
            onLine(line);
            line.clear();
        } else {
            line.push_back(byte);
        }
        return character;
    }

private:
    std::function<void(const std::string&)> onLine;
    std::string line;
};

} // namespace

InProcessHelper::InProcessHelper(SimulatedUsbBoard& board, std::string sysfsRoot)
    : board(board)
    , sysfsRoot(std::move(sysfsRoot))
{
}

InProcessHelper::~InProcessHelper()
{
    // The lock is held only for the swap: the joins run outside it, and the threads themselves
    // never take it.
    std::vector<std::thread> running;
    {
        std::lock_guard lock(mutex);
        running.swap(threads);
    }
    for (auto& thread : running) {
        thread.join();
    }
}

UsbOnboardingEnvironment::Run InProcessHelper::run()
{
    // The executable is ignored, because the helper's code runs in this process. Input bytes
    // become standard input, and an empty line callback makes the run non-streaming. The cancel
    // returned does nothing, since the thread cannot be stopped.
    return [this](const std::string&, const std::vector<std::string>& arguments, std::optional<Data> input,
               UsbRunCompletion completion) -> UsbCancel {
        start(arguments, input ? std::string(input->begin(), input->end()) : std::string(), {}, std::move(completion));
        return [] {};
    };
}

UsbOnboardingEnvironment::RunStreaming InProcessHelper::runStreaming()
{
    return [this](const std::string&, const std::vector<std::string>& arguments, UsbLineCallback onLine,
               UsbRunCompletion completion) -> UsbCancel {
        start(arguments, std::string(), std::move(onLine), std::move(completion));
        return [] {};
    };
}

void InProcessHelper::start(
    std::vector<std::string> arguments, std::string standardInput, UsbLineCallback onLine, UsbRunCompletion completion)
{
    // Calls queued to this object run on the thread the helper was made on, and that thread's
    // event loop must run to deliver them.
    QObject* target = &context;
    // Only runStreaming() passes a line callback; run() passes an empty one, so its lines are only
    // collected.
    const bool streaming = static_cast<bool>(onLine);
    std::thread thread(
        [this, target, streaming, arguments = std::move(arguments), standardInput = std::move(standardInput),
            onLine = std::move(onLine), completion = std::move(completion)] {
            // Each line is copied into the queued call, so it outlives the buffer and this thread.
            LineBuffer out([&](const std::string& line) {
                if (streaming) {
                    QMetaObject::invokeMethod(
                        target, [onLine, line] { onLine(line); }, Qt::QueuedConnection);
                }
            });
            std::ostream output(&out);
            std::ostringstream errors;
            // Whatever the helper prints to standard output passes through `out`, so lines can be
            // handed on as they are printed.
            FlasherEnvironment environment = simulatedBoardEnvironment(board, output, sysfsRoot);
            // The same whole text is returned on every read.
            environment.readStandardInput = [standardInput] { return standardInput; };
            const int status = runFlasherProgram(arguments, environment, errors);

            // As the process runner gives a real helper's end: a streaming run's output has all lines
            // of both, less progress and verification; a failure says the helper's message alone, and
            // keeps what it printed.
            UsbRunOutcome outcome;
            // A non-zero exit status becomes the error code in the process domain.
            if (status != 0) {
                outcome = UsbRunOutcome::failure(
                    UsbError(UsbError::processDomain, status, ProcessRunner::failureMessage(errors.str(), out.text)),
                    out.text);
            } else if (streaming) {
                // For a streaming run, standard output and standard error are joined, in that
                // order, and then cleaned. A non-streaming run falls back to standard error only
                // when standard output is empty.
                outcome = UsbRunOutcome::success(ProcessRunner::cleanProcessOutput(out.text + errors.str()), out.text);
            } else {
                outcome = UsbRunOutcome::success(out.text.empty() ? errors.str() : out.text, out.text);
            }
            // The end is queued from the same thread, after every line was queued, so the caller
            // gets all lines before the end.
            QMetaObject::invokeMethod(
                target, [completion, outcome] { completion(outcome); }, Qt::QueuedConnection);
        });
    std::lock_guard lock(mutex);
    threads.push_back(std::move(thread));
}

} // namespace tavrik::test
