// The fleet's state as a run commits it to the history, and as a reader of
// the remote reads it back.
#include "fleet/committed_state.h"
#include "fleet/history.h"
#include "history_support.h"
#include "support/printers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using kt::fleet::committedStateOf;
using kt::fleet::committedStateText;

// A fleet whose remote and port carry credentials, and whose controller's
// error quotes them.
kt::fleet::Fleet fleetWithSecrets() {
    kt::fleet::Fleet fleet;
    fleet.file = "/var/lib/kt560ax/east.ini";
    fleet.settings.remote =
        kt::fleet::RemoteAddress("https://alice:pa55word@git.example.org/k.git");
    fleet.settings.maxAgeSeconds = 7200;
    kt::fleet::FleetController door;
    door.name = "door-1";
    door.port = "tcp://bob:secret9@10.0.0.7:4001";
    fleet.controllers = {door};
    return fleet;
}

TEST(CommittedState, HoldsNoCredentialAndReadsBackWhatStatusShows) {
    const kt::fleet::Fleet fleet = fleetWithSecrets();
    kt::fleet::FleetState state;
    state.lastRun = QDateTime::currentDateTime();
    state.pushFailures = 2;
    kt::fleet::ControllerRecord& record = state.controllers["door-1"];
    record.port = fleet.controllers[0].port;
    record.outcome = kt::engine::JobOutcome::ServerClosed;
    record.error = "tcp://bob:secret9@10.0.0.7:4001 refused; push to "
                   "https://alice:pa55word@git.example.org/k.git failed";
    record.failures = 3;
    record.cards = 40;
    const QByteArray text = committedStateText(fleet, state, "gw-east");
    for (const char* secret : {"pa55word", "secret9", "alice", "bob:", "pushFailuresInARow"})
        EXPECT_FALSE(text.contains(secret)) << secret;

    const kt::shell::Result<kt::fleet::LoadedFleet> read = committedStateOf(text, "east", "here");
    ASSERT_TRUE(read.ok()) << qPrintable(read.error().message);
    EXPECT_EQ(read->name, "east");
    EXPECT_EQ(read->gateway, "gw-east");
    EXPECT_EQ(read->file, fleet.file);
    EXPECT_EQ(read->fleet.settings.maxAgeSeconds, 7200);
    ASSERT_EQ(read->fleet.controllers.size(), 1);
    EXPECT_EQ(read->fleet.controllers[0].port, "tcp://10.0.0.7:4001");
    const kt::fleet::ControllerRecord& back = read->state.controllers.at("door-1");
    EXPECT_EQ(back.outcome, kt::engine::JobOutcome::ServerClosed);
    EXPECT_EQ(back.failures, 3);
    EXPECT_EQ(back.cards, 40);
    EXPECT_EQ(back.error,
              "tcp://10.0.0.7:4001 refused; push to https://git.example.org/k.git failed");
    EXPECT_EQ(read->state.lastRun.toSecsSinceEpoch(), state.lastRun.toSecsSinceEpoch());
}

// What a branch may hold that is no state to believe.
TEST(CommittedState, RefusesWhatIsNoStateOfAFleet) {
    const QByteArray good = committedStateText(fleetWithSecrets(), kt::fleet::FleetState{}, "gw");
    const struct {
        const char* what;
        QByteArray text;
    } cases[] = {
        {"not JSON", "{\"fleet\": "},
        {"no MaxAge", QByteArray(good).replace("\"maxAgeSeconds\": 7200", "\"x\": 1")},
        {"a name no fleet file allows", QByteArray(good).replace("\"door-1\"", "\"<b>door</b>\"")},
        {"a record that is no object",
         QByteArray(good).replace("\"controllers\": {\n", "\"controllers\": {\"door-1\": 5")},
    };
    ASSERT_TRUE(committedStateOf(good, "b", "here").ok());
    for (const auto& c : cases)
        EXPECT_FALSE(committedStateOf(c.text, "b", "here").ok()) << c.what;
}

// A commit of the state alone is no version of a controller.
TEST(CommittedState, ACommitOfTheStateAloneIsNoVersion) {
    QTemporaryDir dir;
    kt::fleet::History history;
    ASSERT_TRUE(history.open(dir.filePath("history"), kt::fleet::History::Mode::Write).ok());
    const QString backup = kt::test::writeBackup(dir.filePath("a.KT"), {{"DC", "01"}});
    ASSERT_TRUE(history.stage("north", backup).ok());
    ASSERT_TRUE(history.stageState("{\"lastRun\": 1}").ok());
    ASSERT_TRUE(history.commit("1 controller changed, 0 failed\n\nnorth: first version\n").ok());
    ASSERT_TRUE(history.stageState("{\"lastRun\": 2}").ok());
    EXPECT_TRUE(history.commit("0 controllers changed, 0 failed\n").valueOr(false));
    const auto all = history.allVersions();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.begin()->first, "north");
    EXPECT_EQ(all.begin()->second.size(), 1);
}

} // namespace
