/*
 * Runs a helper program through QProcess and reports its end once, through a completion callback,
 * as a success with its output or as a failure carrying a message. run collects all output at
 * exit. runStreaming also splits both pipes into lines as they arrive and hands each line to a
 * callback. Both keep the process and callbacks in a RunState shared by the process's signal
 * handlers, and both return a cancel function that holds that state only weakly. The static
 * helpers split output into lines, tell USB_ protocol lines from messages and choose a failure
 * message.
 */
#include "TavrikLink/Usb/ProcessRunner.hpp"

#include "TavrikCore/Support/Text.hpp"

#include <QProcess>
#include <QString>

#include <algorithm>
#include <memory>

namespace tavrik {

namespace {

// What the helper wrote, as text. It may pass on bytes of other programs (a name the kernel cut inside
// a letter) or boards: each sequence that is not UTF-8 is shown as U+FFFD, and the line stays.
std::string textOf(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).toStdString();
}

std::string failureText(const std::string& standardError, const std::string& standardOutput, bool crashed)
{
    // Equal to that literal only when failureMessage found no message in either stream.
    std::string message = ProcessRunner::failureMessage(standardError, standardOutput);
    if (message == "Command failed." && crashed) {
        // Killed by a signal before it could say anything.
        return "The USB helper of Tavrik Link stopped unexpectedly.";
    }
    return message;
}

// A signal death has no exit status of its own; report it the way a shell would.
std::int64_t statusOf(const QProcess& process)
{
    // E.g. a crash with exit code 15 reports 143, and one with exit code 0 reports 128, so a crash
    // is never reported as success.
    if (process.exitStatus() == QProcess::CrashExit) {
        return process.exitCode() > 0 ? 128 + process.exitCode() : 128;
    }
    return process.exitCode();
}

QStringList toArguments(const std::vector<std::string>& arguments)
{
    QStringList list;
    for (const auto& argument : arguments) {
        list << QString::fromStdString(argument);
    }
    return list;
}

// The process's handlers hold the state strongly while the state owns the process; complete breaks
// that ring by disconnecting the process and handing it off.
struct RunState {
    std::unique_ptr<QProcess> process;
    UsbRunCompletion completion;
    bool completed = false;
    bool cancelled = false;
    // Streaming: bytes not yet ended by a line feed, every completed line in arrival order, and
    // those of each pipe.
    QByteArray stdoutBuffer;
    QByteArray stderrBuffer;
    std::vector<std::string> outputLines;
    std::vector<std::string> stdoutLines;
    std::vector<std::string> stderrLines;
    UsbLineCallback onLine;

    // Acts only once. It disconnects the process and deletes it later, since it runs from that
    // process's own signals. It also moves the completion out before calling it, so the callback
    // runs with the state already marked done.
    void complete(UsbRunOutcome outcome)
    {
        if (completed) {
            return;
        }
        completed = true;
        if (process) {
            process->disconnect();
            process.release()->deleteLater();
        }
        auto done = std::move(completion);
        done(std::move(outcome));
    }

    // Tells the pipes apart by which buffer object it receives.
    std::vector<std::string>& linesOf(const QByteArray& buffer)
    {
        return &buffer == &stdoutBuffer ? stdoutLines : stderrLines;
    }

    // Keeps the unended tail in the buffer: with "ab" waiting and "c\nde" arriving, it returns
    // "abc" and leaves "de". Each line also goes to the overall list and to its pipe's list.
    std::vector<std::string> append(const QByteArray& bytes, QByteArray& buffer)
    {
        buffer.append(bytes);
        std::vector<std::string> lines;
        qsizetype end = 0;
        while ((end = buffer.indexOf('\n')) >= 0) {
            lines.push_back(textOf(buffer.left(end)));
            buffer.remove(0, end + 1);
            outputLines.push_back(lines.back());
            linesOf(buffer).push_back(lines.back());
        }
        return lines;
    }

    // Flushes the tails no line feed ended, standard output's first, then joins every line in
    // arrival order.
    std::string finalize()
    {
        for (QByteArray* buffer : { &stdoutBuffer, &stderrBuffer }) {
            if (!buffer->isEmpty()) {
                outputLines.push_back(textOf(*buffer));
                linesOf(*buffer).push_back(outputLines.back());
            }
            buffer->clear();
        }
        return text::joined(outputLines, "\n");
    }
};

// Holding the state weakly means a kept cancel function neither keeps a finished run alive nor
// acts after completion. Before the helper runs, it only marks the run as cancelled.
UsbCancel cancelOperation(const std::shared_ptr<RunState>& state)
{
    std::weak_ptr<RunState> weak = state;
    return [weak] {
        const auto state = weak.lock();
        if (!state || state->completed) {
            return;
        }
        const bool again = state->cancelled;
        state->cancelled = true;
        if (state->process && state->process->state() != QProcess::NotRunning) {
            // The first request asks the helper to stop; a helper that ignores it is killed.
            if (again) {
                state->process->kill();
            } else {
                state->process->terminate();
            }
        }
    };
}

void connectLaunchFailure(const std::shared_ptr<RunState>& state)
{
    QProcess* process = state->process.get();
    // A cancel that came while the helper was still starting ends it as soon as it runs.
    QObject::connect(process, &QProcess::started, process, [state] {
        if (state->cancelled && state->process) {
            state->process->terminate();
        }
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [state](QProcess::ProcessError error) {
        // Only a failed start is handled here, since that emits no finished signal; other errors
        // are left to the finished handler.
        if (error != QProcess::FailedToStart) {
            return;
        }
        const std::string message = state->process->errorString().toStdString();
        state->complete(UsbRunOutcome::failure(UsbError("ProcessLaunch", static_cast<int>(error), message)));
    });
}

} // namespace

UsbCancel ProcessRunner::run(const std::string& executable, const std::vector<std::string>& arguments,
    std::optional<Data> standardInput, UsbRunCompletion completion)
{
    auto state = std::make_shared<RunState>();
    state->completion = std::move(completion);
    state->process = std::make_unique<QProcess>();
    QProcess* process = state->process.get();
    process->setProgram(QString::fromStdString(executable));
    process->setArguments(toArguments(arguments));
    // With no input, the helper reads the null device and sees the end of its input at once.
    if (!standardInput) {
        process->setStandardInputFile(QProcess::nullDevice());
    }
    connectLaunchFailure(state);
    QObject::connect(process, &QProcess::finished, process, [state](int, QProcess::ExitStatus) {
        // Once complete has run or the process is gone, nothing is reported a second time.
        if (state->completed || !state->process) {
            return;
        }
        QProcess& process = *state->process;
        const std::string out = textOf(process.readAllStandardOutput());
        const std::string err = textOf(process.readAllStandardError());
        const std::int64_t status = statusOf(process);
        if (status == 0) {
            // The success text is standard output, or standard error when standard output is
            // empty.
            state->complete(UsbRunOutcome::success(out.empty() ? err : out, out));
        } else {
            state->complete(
                UsbRunOutcome::failure(UsbError(UsbError::processDomain, status,
                                           failureText(err, out, process.exitStatus() == QProcess::CrashExit)),
                    out));
        }
    });
    if (standardInput) {
        // The bytes are copied into the handler and written once the helper runs; the write
        // channel is then closed, so the helper sees the end of its input.
        const Data bytes = *standardInput;
        QObject::connect(process, &QProcess::started, process, [process, bytes] {
            process->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
            process->closeWriteChannel();
        });
    }
    process->start(QIODevice::ReadWrite);
    return cancelOperation(state);
}

UsbCancel ProcessRunner::runStreaming(const std::string& executable, const std::vector<std::string>& arguments,
    UsbLineCallback onLine, UsbRunCompletion completion)
{
    auto state = std::make_shared<RunState>();
    state->completion = std::move(completion);
    state->onLine = std::move(onLine);
    state->process = std::make_unique<QProcess>();
    QProcess* process = state->process.get();
    process->setProgram(QString::fromStdString(executable));
    process->setArguments(toArguments(arguments));
    process->setStandardInputFile(QProcess::nullDevice());
    connectLaunchFailure(state);

    auto deliver = [](const std::shared_ptr<RunState>& state, const std::vector<std::string>& lines) {
        for (const auto& line : lines) {
            if (state->onLine) {
                state->onLine(line);
            }
        }
    };
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [state, deliver] {
        deliver(state, state->append(state->process->readAllStandardOutput(), state->stdoutBuffer));
    });
    QObject::connect(process, &QProcess::readyReadStandardError, process, [state, deliver] {
        deliver(state, state->append(state->process->readAllStandardError(), state->stderrBuffer));
    });
    QObject::connect(process, &QProcess::finished, process, [state, deliver](int, QProcess::ExitStatus) {
        // The pipes are drained before the completed check, so the last lines still reach onLine;
        // finalize then picks up any tail.
        deliver(state, state->append(state->process->readAllStandardOutput(), state->stdoutBuffer));
        deliver(state, state->append(state->process->readAllStandardError(), state->stderrBuffer));
        if (state->completed || !state->process) {
            return;
        }
        // The combined text loses its progress and verification lines.
        const std::string cleaned = cleanProcessOutput(state->finalize());
        const std::int64_t status = statusOf(*state->process);
        if (status == 0) {
            // Passes the cleaned combined text, plus standard output's lines on their own.
            state->complete(UsbRunOutcome::success(cleaned, text::joined(state->stdoutLines, "\n")));
        } else {
            // The message comes from the standard error lines first and from standard output only
            // when those yield nothing.
            const std::string out = text::joined(state->stdoutLines, "\n");
            state->complete(UsbRunOutcome::failure(UsbError(UsbError::processDomain, status,
                                                       failureText(text::joined(state->stderrLines, "\n"), out,
                                                           state->process->exitStatus() == QProcess::CrashExit)),
                out));
        }
    });
    process->start(QIODevice::ReadOnly);
    return cancelOperation(state);
}

// E.g. "a\r\n\nb" gives "a" and "b": a carriage return before the line feed is removed, empty
// lines are dropped, and an empty text gives no lines.
std::vector<std::string> splitUsbOutputLines(const std::string& text)
{
    // Only LF ends a helper line: U+2028, U+2029, U+0085 and the other breaks can be part of a
    // network name inside a JSON line.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
        start = end + 1;
    }
    return lines;
}

bool ProcessRunner::isProtocolLine(const std::string& line)
{
    // "USB_" and an upper-case word, then its payload: the helper's own lines, never its messages.
    if (!line.starts_with("USB_")) {
        return false;
    }
    // Without a blank, the whole line is the word. E.g. "USB_FLASH_PROGRESS 40" counts, while
    // "USB_ ready" and "USB_Device x" do not.
    const std::size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    return word.size() > 4
        && std::all_of(word.begin() + 4, word.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

std::string ProcessRunner::failureMessage(const std::string& standardError, const std::string& standardOutput)
{
    // Standard error is searched first; the first stream with anything left after dropping
    // protocol lines and trimming wins.
    for (const std::string* stream : { &standardError, &standardOutput }) {
        std::string message;
        for (const auto& line : splitUsbOutputLines(*stream)) {
            if (!isProtocolLine(line)) {
                message += (message.empty() ? "" : "\n") + line;
            }
        }
        if (std::string trimmedMessage = text::trimmed(message); !trimmedMessage.empty()) {
            return trimmedMessage;
        }
    }
    return "Command failed.";
}

std::string ProcessRunner::cleanProcessOutput(const std::string& output)
{
    std::string result;
    bool first = true;
    // Splitting also drops empty lines and trailing carriage returns; protocol lines of other
    // kinds stay.
    for (const auto& line : splitUsbOutputLines(output)) {
        if (line.starts_with("USB_FLASH_PROGRESS ") || line.starts_with("USB_FLASH_VERIFIED ")) {
            continue;
        }
        result += (first ? "" : "\n") + line;
        first = false;
    }
    return result;
}

} // namespace tavrik
