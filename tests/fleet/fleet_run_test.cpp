// A whole run of a fleet with a stand-in for kt560ax: what it records in
// the fleet's state, what it tells its view, and what a second run adds.
#include "fleet/exit_status.h"
#include "fleet/fleet_run.h"
#include "fleet/metrics.h"
#include "support/process_gone.h"
#include "support/stand_in.h"
#include "support/wait_for.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using kt::engine::JobOutcome;
using kt::fleet::ControllerState;

// save FILE ...: a backup of two records, or for "dead" the port's error.
constexpr char kStandIn[] = R"sh(#!/bin/sh
case $(basename "$(dirname "$2")") in
dead) echo "kt560ax: cannot open /dev/ttyUSB9: no such device" >&2; exit 6 ;;
esac
printf '[HEAD]\nTitle=KT560AX\nComplete=1\nFinished=%s\n[Data]\nDC=01\nDI=02\n' \
    "$(date +%Y-%m-%dT%H:%M:%S%:z)" >"$2"
echo '{"outcome":"finished","records":2,"seconds":1.5}'
)sh";

// push FLEET.ini: a push that waits on a remote that never answers, with
// the pid of what it started in "pushing" beside the fleet file; save as
// kStandIn's.
constexpr char kSilentPush[] = R"sh(#!/bin/sh
if [ "$1" = push ]; then
    sleep 301 &
    echo $! >"$(dirname "$2")/pushing.tmp" && mv "$(dirname "$2")/pushing.tmp" "$(dirname "$2")/pushing"
    wait
    exit 2
fi
printf '[HEAD]\nTitle=KT560AX\nComplete=1\n[Data]\nDC=01\n' >"$2"
echo '{"outcome":"finished","records":1,"seconds":1}'
)sh";

// push FLEET.ini: done when "push-ok" is beside the fleet file, else
// failed, with git's words quoting the remote; save as kStandIn's.
constexpr char kFailingPush[] = R"sh(#!/bin/sh
if [ "$1" = push ]; then
    [ -e "$(dirname "$2")/push-ok" ] && exit 0
    echo "kt560ax: the push failed: no answer from https://bob:s3cret-pw@vault/kt.git" >&2
    exit 2
fi
printf '[HEAD]\nTitle=KT560AX\nComplete=1\n[Data]\nDC=01\n' >"$2"
echo '{"outcome":"finished","records":1,"seconds":1}'
)sh";

// What the run tells its view; a hook's line "started" stops `stopping`.
struct View : kt::fleet::FleetRunView {
    QStringList lines;
    QStringList ends;
    kt::fleet::FleetRun* stopping = nullptr;
    void controllerEnded(const kt::fleet::RunResult& result, int i, int ended, int total) override {
        ends.append(QStringLiteral("%1/%2").arg(ended).arg(total));
        lines.append(result.runs[i].complete() ? result.changeLine(i) : result.failureLine(i));
    }
    void retrying(int, int) override {}
    void problem(const QString& text) override { lines.append("problem: " + text); }
    void hookOutput(const QString&, const QString& line) override {
        if (stopping && line == "started")
            stopping->stop();
    }
};

// Starts the run and lets it go on until it says it has finished.
const kt::fleet::RunResult& runToTheEnd(kt::fleet::FleetRun& run) {
    QSignalSpy finished(&run, &kt::fleet::FleetRun::finished);
    run.start();
    EXPECT_TRUE(finished.wait(120000)) << "the run did not finish";
    return run.result();
}

// The view, the state file and the metrics tell the same of each controller,
// and a second night adds to what the first recorded. A stop on the third,
// while a hook runs, ends the hook and the run; no later hook is called.
TEST(FleetRun, RecordsEachControllersStateAndTellsItsView) {
    QTemporaryDir dir;
    kt::fleet::Fleet fleet;
    fleet.settings.jobsPerProcess = 1; // the stand-in is one job's program
    fleet.file = dir.filePath("site.ini");
    fleet.settings.metrics = dir.filePath("kt.prom");
    kt::fleet::RunSettings settings{
        .fleetFile = dir.filePath("site.ini"),
        .program = dir.filePath("job"),
        .lines = {{"a"}, {"b"}},
        .language = {[](const char* key) { return QString::fromLatin1(key); }}};
    ASSERT_TRUE(kt::test::writeProgram(settings.program, kStandIn));
    for (const char* name : {"north", "dead"}) {
        kt::fleet::FleetController controller;
        controller.name = name;
        controller.port = QStringLiteral("/dev/%1").arg(name);
        controller.folder = dir.path();
        fleet.controllers.append(controller);
    }
    for (int night = 1; night <= 2; ++night) {
        SCOPED_TRACE(night);
        View view;
        kt::fleet::FleetRun run(fleet, settings, view);
        const kt::fleet::RunResult& result = runToTheEnd(run);
        EXPECT_EQ(result.status, kt::kPortError);
        EXPECT_EQ(result.failed, QList<int>{1});
        EXPECT_EQ(result.changed, night == 1 ? QList<int>{0} : QList<int>{});
        view.lines.sort();
        EXPECT_EQ(view.lines,
                  (QStringList{"dead: port unavailable after 1 try: site.ini [dead] "
                               "Port=/dev/dead: cannot open /dev/ttyUSB9: no such device",
                               night == 1 ? "north: first version, 0 cards, 2 records"
                                          : "north: no change; now 0 cards, 2 records"}));
        EXPECT_EQ(view.ends, (QStringList{"1/2", "2/2"}));

        const auto state = kt::fleet::readFleetState(dir.filePath("site.state"));
        ASSERT_TRUE(state.ok());
        const QList<kt::fleet::ControllerView> views =
            kt::fleet::viewsOf(fleet, *state, QDateTime::currentDateTime());
        EXPECT_EQ(views[0].state, night == 1 ? ControllerState::Changed : ControllerState::Fine);
        EXPECT_EQ(views[0].record->records, 2);
        EXPECT_EQ(views[0].record->recent.size(), night);
        EXPECT_EQ(views[1].state, ControllerState::Failing);
        EXPECT_EQ(views[1].record->outcome, JobOutcome::PortUnavailable);
        EXPECT_EQ(views[1].record->error,
                  "site.ini [dead] Port=/dev/dead: cannot open /dev/ttyUSB9: no such device");
        EXPECT_EQ(views[1].record->failures, night);

        QFile metrics(fleet.settings.metrics);
        ASSERT_TRUE(metrics.open(QIODevice::ReadOnly));
        EXPECT_TRUE(metrics.readAll().contains(
            "kt560ax_state{fleet=\"site\",controller=\"dead\",state=\"failing\"} 1\n"));
    }

    fleet.settings.onFailure = {"/bin/sh", "-c", "echo started; exec sleep 300"};
    const QString done = dir.filePath("done");
    fleet.settings.onDone = {"/bin/sh", "-c", "touch \"$0\"", done};
    View view;
    kt::fleet::FleetRun run(fleet, settings, view);
    view.stopping = &run;
    const kt::fleet::RunResult& result = runToTheEnd(run);
    EXPECT_EQ(result.status, kt::kInterrupted);
    ASSERT_EQ(result.hooks.size(), 1);
    EXPECT_EQ(result.hooks[0].toObject().value("hook").toString(), "OnFailure");
    EXPECT_EQ(result.hooks[0].toObject().value("problem").toString(), "stopped by a signal");
    EXPECT_FALSE(QFile::exists(done));

    // A state that cannot be written: the metrics still tell this run.
    fleet.settings.onFailure.clear();
    fleet.settings.onDone.clear();
    ASSERT_TRUE(QFile::remove(dir.filePath("site.state")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("site.state"));
    View unwritten;
    kt::fleet::FleetRun again(fleet, settings, unwritten);
    EXPECT_EQ(runToTheEnd(again).notWritten, QStringList{"state"});
    QFile metrics(fleet.settings.metrics);
    ASSERT_TRUE(metrics.open(QIODevice::ReadOnly));
    const QByteArray told = metrics.readAll();
    EXPECT_TRUE(
        told.contains("kt560ax_state{fleet=\"site\",controller=\"dead\",state=\"failing\"} 1\n"));
    EXPECT_TRUE(told.contains("kt560ax_run_controllers_failed{fleet=\"site\"} 1\n"));
}

// A run of chosen controllers backs up only those; the others keep their
// records as they were, and the fleet's last run stays the last whole one.
TEST(FleetRun, ARunOfChosenControllersLeavesTheOthersRecordsAsTheyWere) {
    QTemporaryDir dir;
    kt::fleet::Fleet fleet;
    fleet.settings.jobsPerProcess = 1; // the stand-in is one job's program
    for (const char* name : {"north", "dead"}) {
        kt::fleet::FleetController controller;
        controller.name = name;
        controller.port = QStringLiteral("/dev/%1").arg(name);
        controller.folder = dir.path();
        fleet.controllers.append(controller);
    }
    kt::fleet::RunSettings settings{.fleetFile = dir.filePath("site.ini"),
                                    .program = dir.filePath("job"),
                                    .lines = {{"a"}, {"b"}}};
    ASSERT_TRUE(kt::test::writeProgram(settings.program, kStandIn));
    View whole;
    kt::fleet::FleetRun first(fleet, settings, whole);
    runToTheEnd(first);
    const auto before = kt::fleet::readFleetState(dir.filePath("site.state"));
    ASSERT_TRUE(before.ok());

    settings.controllers = {"NORTH"}; // a section in any letter case
    settings.lines = {{"a"}};
    View chosen;
    kt::fleet::FleetRun run(fleet, settings, chosen);
    const kt::fleet::RunResult& result = runToTheEnd(run);
    ASSERT_EQ(result.runs.size(), 1);
    EXPECT_EQ(result.runs[0].controller->name, "north");
    EXPECT_EQ(result.status, kt::kDone);
    const auto after = kt::fleet::readFleetState(dir.filePath("site.state"));
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->controllers.at("north").recent.size(), 2);
    EXPECT_EQ(after->controllers.at("dead").recent.size(), 1);
    EXPECT_EQ(after->controllers.at("dead").failures, 1);
    EXPECT_EQ(after->lastRun, before->lastRun);
}

// A fleet of one controller, north, that keeps its history in `dir` and
// pushes it to `remote`, and the settings of a run whose jobs are the
// program `dir`/job.
std::pair<kt::fleet::Fleet, kt::fleet::RunSettings> pushingFleet(const QTemporaryDir& dir,
                                                                 const QString& remote) {
    kt::fleet::Fleet fleet;
    fleet.settings.jobsPerProcess = 1; // the stand-in is one job's program
    fleet.settings.history = dir.filePath("history");
    fleet.settings.remote = kt::fleet::RemoteAddress(remote);
    kt::fleet::FleetController north;
    north.name = "north";
    north.port = "/dev/north";
    north.folder = dir.path();
    fleet.controllers.append(north);
    return {
        fleet,
        {.fleetFile = dir.filePath("site.ini"), .program = dir.filePath("job"), .lines = {{"a"}}}};
}

// A stop while the history is pushed ends the push, and what it started, at
// once: not at PushTimeout.
TEST(FleetRun, AStopEndsThePushAtOnce) {
    QTemporaryDir dir;
    auto [fleet, settings] = pushingFleet(dir, dir.filePath("remote.git"));
    fleet.settings.pushTimeoutSeconds = 3600;
    ASSERT_TRUE(kt::test::writeProgram(settings.program, kSilentPush));
    View view;
    kt::fleet::FleetRun run(fleet, settings, view);
    const QString pushing = dir.filePath("pushing");
    QTimer started; // the push has started what it waits for
    QObject::connect(&started, &QTimer::timeout, &run, [&] {
        if (QFile::exists(pushing)) {
            started.stop();
            run.stop();
        }
    });
    started.start(10);
    const kt::fleet::RunResult& result = runToTheEnd(run);
    EXPECT_EQ(result.status, kt::kInterrupted);
    EXPECT_EQ(result.pushProblem, "stopped by a signal");
    QFile pid(pushing);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const pid_t child = pid_t(pid.readAll().trimmed().toInt());
    ASSERT_GT(child, 0);
    // Its group was killed: a minute is only a backstop.
    EXPECT_TRUE(kt::test::waitFor([&] { return kt::test::processGone(child); }, 60000))
        << "sleep " << child << " outlived the push";
    if (!kt::test::processGone(child))
        ::kill(child, SIGKILL);
}

// A push that failed PushFailLimit runs in a row fails the run: the state
// counts them (a state written before it counted them reads as none), the
// metrics say it, and a push that goes through starts the count again.
TEST(FleetRun, CountsThePushesThatFailedInARow) {
    QTemporaryDir dir;
    auto [fleet, settings] = pushingFleet(dir, "https://bob:s3cret-pw@vault/kt.git");
    fleet.settings.pushFailLimit = 2;
    fleet.settings.metrics = dir.filePath("kt.prom");
    ASSERT_TRUE(kt::test::writeProgram(settings.program, kFailingPush));
    QFile older(dir.filePath("site.state"));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly) &&
                older.write(R"({"format":1,"lastRun":"","controllers":{}})") > 0);
    older.close();
    const struct {
        bool pushes;
        int failures;
        int status;
    } nights[] = {{false, 1, kt::kDone},
                  {false, 2, kt::kFileError},
                  {false, 3, kt::kFileError},
                  {true, 0, kt::kDone}};
    for (const auto& night : nights) {
        SCOPED_TRACE(night.failures);
        if (night.pushes) {
            ASSERT_TRUE(QFile(dir.filePath("push-ok")).open(QIODevice::WriteOnly));
        }
        View view;
        kt::fleet::FleetRun run(fleet, settings, view);
        const kt::fleet::RunResult& result = runToTheEnd(run);
        EXPECT_EQ(result.status, night.status);
        EXPECT_EQ(result.pushFailures, night.failures);
        EXPECT_EQ(view.lines.contains("problem: push to https://vault/kt.git: the push failed: no "
                                      "answer from https://vault/kt.git; the commit goes out with "
                                      "the next push."),
                  !night.pushes);
        EXPECT_FALSE(view.lines.join('\n').contains("s3cret"));
        const auto state = kt::fleet::readFleetState(dir.filePath("site.state"));
        ASSERT_TRUE(state.ok());
        EXPECT_EQ(state->pushFailures, night.failures);
        QFile metrics(fleet.settings.metrics);
        ASSERT_TRUE(metrics.open(QIODevice::ReadOnly));
        const QByteArray told = metrics.readAll();
        EXPECT_TRUE(told.contains("\nkt560ax_push_failures_in_a_row{fleet=\"site\"} " +
                                  QByteArray::number(night.failures) + "\n"));
        // The time of the last push that went through, once one has.
        EXPECT_EQ(state->lastPushSuccess.isValid(), night.pushes);
        EXPECT_EQ(told.contains("\nkt560ax_last_push_success_timestamp_seconds{fleet=\"site\"} " +
                                QByteArray::number(state->lastPushSuccess.toSecsSinceEpoch()) +
                                "\n"),
                  night.pushes);
    }
}

} // namespace

namespace {

// A state lock that cannot be made is told by the system's reason; "another
// run holds it" is for a lock that is held. Here the lock's name is one
// character too long for the system.
TEST(FleetRun, AStateLockThatCannotBeMadeSaysWhy) {
    QTemporaryDir dir;
    kt::fleet::Fleet fleet;
    fleet.settings.jobsPerProcess = 1; // the stand-in is one job's program
    kt::fleet::FleetController north;
    north.name = "north";
    north.port = "/dev/north";
    north.folder = dir.path();
    fleet.controllers.append(north);
    const QString name = QString(255 - int(qstrlen(".state.lock")) + 1, u'x');
    const kt::fleet::RunSettings settings{
        .fleetFile = dir.filePath(name + ".ini"), .program = dir.filePath("job"), .lines = {{"a"}}};
    ASSERT_TRUE(kt::test::writeProgram(settings.program, kStandIn));
    View view;
    kt::fleet::FleetRun run(fleet, settings, view);
    const kt::fleet::RunResult& result = runToTheEnd(run);
    EXPECT_EQ(result.notWritten, QStringList{"state"});
    const QString said = view.lines.filter("the fleet's state").join('\n');
    EXPECT_TRUE(said.contains(QString::fromLocal8Bit(std::strerror(ENAMETOOLONG))))
        << said.toStdString();
    EXPECT_FALSE(said.contains("another run")) << said.toStdString();
}

} // namespace
