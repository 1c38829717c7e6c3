/*
 * Runs the built program as a child process with no display and checks that each command-line
 * option answers on the expected stream with the expected exit code. runWithoutDisplay strips the
 * display variables, waits up to the deadline and collects exit code, exit status and both outputs
 * into a Finished. The test walks a table of argument lists through it.
 */
#include "tests/support/qt/QtTestSupport.hpp"

#include <QProcess>

#include <gtest/gtest.h>

namespace tavrik::test {
namespace {

constexpr int deadlineMs = 30000;

// The defaults, -1 and a crash exit, are what a run killed at the deadline reports, so both exit
// checks fail for it.
struct Finished {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString out;
    QString err;
};

// As over SSH or from a script: no display and no platform chosen, so a window could not open.
Finished runWithoutDisplay(const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" }) {
        environment.remove(QString::fromLatin1(name));
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TAVRIK_LINK_EXECUTABLE), arguments);
    Finished run;
    // On timeout the process is killed and waited for again, and the untouched defaults are
    // returned.
    if (!program.waitForFinished(deadlineMs)) {
        program.kill();
        program.waitForFinished(deadlineMs);
        return run;
    }
    run.exitCode = program.exitCode();
    run.exitStatus = program.exitStatus();
    run.out = QString::fromUtf8(program.readAllStandardOutput());
    run.err = QString::fromUtf8(program.readAllStandardError());
    return run;
}

TEST(ProgramCommandLineTest, AnswersWithoutADisplay)
{
    struct Case {
        QStringList arguments;
        int exitCode;
        QString onStdout;
        QString onStderr;
    };
    const std::vector<Case> cases {
        { { QStringLiteral("--help") }, 0, QStringLiteral("Usage: tavrik-link [options]"), QString() },
        { { QStringLiteral("--help-all") }, 0, QStringLiteral("Usage: tavrik-link [options]"), QString() },
        { { QStringLiteral("--version") }, 0, QStringLiteral("Tavrik Link "), QString() },
        { { QStringLiteral("--dem") }, 2, QString(), QStringLiteral("Usage: tavrik-link [options]") },
        { { QStringLiteral("demo") }, 2, QString(), QStringLiteral("Unexpected argument 'demo'") },
    };
    for (const auto& c : cases) {
        // Each failure inside the loop is tagged with that case's arguments, e.g. "--dem".
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Finished run = runWithoutDisplay(c.arguments);
        EXPECT_EQ(run.exitStatus, QProcess::NormalExit) << run.err.toStdString();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        // An empty expected stdout demands empty stdout, as for the two exit-code-2 cases. Stderr
        // is checked only when a text is given, so help and version output may put anything there.
        if (c.onStdout.isEmpty()) {
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        } else {
            EXPECT_TRUE(run.out.contains(c.onStdout)) << run.out.toStdString();
        }
        if (!c.onStderr.isEmpty()) {
            EXPECT_TRUE(run.err.contains(c.onStderr)) << run.err.toStdString();
        }
    }
}

} // namespace
} // namespace tavrik::test
