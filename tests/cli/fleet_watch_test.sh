#!/usr/bin/env bash
# A fleet watched over several runs, against virtual controllers on
# pseudo-terminals: its git history and the push to a bare remote, retries,
# hooks, status and an exported version loaded back into a controller.
#   fleet_watch_test.sh KT560AX VIRTUAL_CONTROLLER
# Each check prints PASS or FAIL; the script exits 1 when one failed.
set -uo pipefail
source "$(dirname "$0")/support.sh" "$1" "$2"
fast=(--tx-delay 10 --rx-delay 10 --timeout 200)
# A sanitized build keeps its options in an emptied environment.
sanitizers=()
for variable in ASAN_OPTIONS UBSAN_OPTIONS; do
    [ -n "${!variable:-}" ] && sanitizers+=("$variable=${!variable}")
done

# north changes between runs; south answers only on its second try; dead
# has no line at all.
start_sim north.tty --cards 20; sim_north=$last_sim
start_sim south.tty --cards 5 --fault silence --fault-count 11
git init -q --bare remote.git
# The remote's hooks are the remote's: a push from here never runs them.
for hook in pre-receive update post-receive post-update; do
    printf '#!/bin/sh\ntouch "%s/remote-hook-ran"\n' "$work" >remote.git/hooks/$hook
    chmod +x remote.git/hooks/$hook
done
cat >hook <<'HOOK'
#!/bin/sh
# Each call leaves its variables in a file of its own, named by its first
# argument in letters.
env | grep '^KT560AX_' | sort >"calls/$(printf %s "$1" | tr -c a-z _).$(ls calls | wc -l)"
HOOK
chmod +x hook
mkdir calls
cat >fleet.ini <<FLEET
[fleet]
History=history
Remote=$work/remote.git
Retries=2
RetryPause=1
OnChange=./hook change
OnFailure=./hook 'failure; rm -rf /'
OnDone=./hook done
[north]
Port=$work/north.tty
Only=system,cards
Cards=30
[south]
Port=$work/south.tty
Only=system,holiday
[dead]
Port=$work/dead.tty
FLEET
failure_call() {
    [ "$(ls calls | grep -c '^failure')" -eq 1 ] &&
        grep -q "^KT560AX_CONTROLLER=dead$" calls/failure* &&
        grep -q "^KT560AX_EXIT=6$" calls/failure* &&
        grep -q "^KT560AX_PORT=$work/dead.tty$" calls/failure*
}
commits() { version_commits history main; }

"$kt" run fleet.ini "${fast[@]}" >run1.out 2>run1.err
check "a run with a dead controller exits 6" [ $? -eq 6 ]
check "... retries south and finishes it on its second try" \
    grep -qE '^south .* 2  finished' run1.out
check "... and dead after all its tries" grep -qE '^dead .* 3  port unavailable' run1.out
check "... whose reason goes to standard error" \
    grep -q "^kt560ax: dead: port unavailable after 3 tries: .*dead.tty" run1.err
check "... leaves no empty backup of dead behind" [ -z "$(ls dead)" ]
check "... calls OnFailure once, for dead, with its details" failure_call
check "... then OnChange and OnDone" [ "$(ls calls | wc -l)" -eq 3 ]
check "... and commits both controllers once" [ "$(commits)" -eq 1 ]
check "... as SECTION/SECTION.KT" same_records history/north/north.KT north/*.KT

next_second
all_before=$(git -C history rev-list --count main)
"$kt" run fleet.ini "${fast[@]}" --quiet 2>/dev/null
check "a run without a change makes no version" [ "$(commits)" -eq 1 ]
check "... and one commit of the fleet's state alone" \
    [ "$(git -C history rev-list --count main)" -eq $((all_before + 1)) -a \
      "$(git -C history show --format= --name-only HEAD)" = .fleet-state.json ]
"$kt" history fleet.ini north >versions.out
check "... which history does not list" [ "$(grep -c '^ *[0-9]\+  ' versions.out)" -eq 1 ]

# A card added to north: slot 21 of 30.
stop_sim "$sim_north"
start_sim north.tty --cards 21; sim_north=$last_sim
next_second
rm calls/*
"$kt" run fleet.ini "${fast[@]}" --quiet 2>/dev/null
check "a card added makes one commit" [ "$(commits)" -eq 2 ]
git -C history log -1 --format=%B >message
check "... whose message names its slot" \
    grep -qx "north: UserCardDatabase; cards added 21; now 21 cards, 23 records" message
check "... and counts the run" grep -qx "1 controller changed, 1 failed" message
card21=$(grep -a '^HA0021=' north/*.KT | tail -1 | cut -d= -f2 | tr -d '\r')
check "... which is in the backup" [ -n "$card21" ]
check "... but never in the message" lacks "$card21" message
check "... nor in the hooks, the state or the job log" \
    lacks "$card21" calls fleet.state state/kt560ax/jobs.log
check "OnChange counts the card added" grep -qx "KT560AX_CARDS_ADDED=1" calls/change*
check "the bare remote's branch of the fleet holds every commit" \
    [ "$(version_commits remote.git fleet)" -eq 2 ]
check "... and none of the remote's hooks ran" [ ! -e remote-hook-ran ]

# A push that fails keeps the commit, which goes out with the next push.
stop_sim "$sim_north"
start_sim north.tty --cards 22; sim_north=$last_sim
sed "s|^Remote=.*|Remote=$work/missing.git|" fleet.ini >unreachable.ini
next_second
"$kt" run unreachable.ini "${fast[@]}" --quiet 2>push.err
check "a failed push is reported" grep -q "^kt560ax: push to $work/missing.git: the push failed" push.err
check "... and logged" grep -q '"direction":"push".*"outcome":"failed: ' state/kt560ax/jobs.log
check "... and the commit stays" [ "$(commits)" -eq 3 ]
"$kt" run fleet.ini "${fast[@]}" --quiet 2>/dev/null
check "... and goes out with the next run's push" \
    [ "$(version_commits remote.git fleet)" -eq 3 ]

# A password in Remote= shows nowhere, whether or not the URL parses: not
# on standard error, in the JSON, the job log, the state, the report or
# the metrics, nor when the history is pushed by hand.
for remote in 'https://alice:pa/ss-word@127.0.0.1:1/x' 'https://alice:pa#ss-word@127.0.0.1:1/x' \
    'https://alice:pa?ss-word@127.0.0.1:1/x' 'https://alice:pa[ss-word@127.0.0.1:1/x' \
    'https://alice:ss-word@[127.0.0.1:1/x'; do
    cat >secret.ini <<FLEET
[fleet]
History=hist-secret
Remote=$remote
Report=secret.html
Metrics=secret.prom
[secret-door]
Port=$work/north.tty
Only=system
FLEET
    "$kt" run secret.ini "${fast[@]}" --quiet --json >secret.json 2>secret.err
    "$kt" push secret.ini 2>>secret.err
    "$kt" log >secret.log
    check "a push to $remote that fails is reported" \
        grep -q "^kt560ax: push to https://\[*127.0.0.1:1/x: " secret.err
    check "... without its password" lacks ss-word secret.err secret.json secret.log secret.state \
        secret.html secret.prom state/kt560ax/jobs.log
done

"$kt" status fleet.ini >status.out
check "status exits 4 while dead fails" [ $? -eq 4 ]
check "... and calls it failing, with its reason" \
    grep -qE '^dead +failing +none .* port unavailable .*dead.tty' status.out
check "... and the others fine or changed" \
    [ "$(grep -cE '^(north|south) +(fine|changed) ' status.out)" -eq 2 ]
env -i HOME=/nonexistent PATH="$PATH" "${sanitizers[@]}" "$kt" status fleet.ini >status-nohome.out 2>nohome.err
check "... the same for a user without a home" cmp -s status.out status-nohome.out
check "... who is told nothing else" [ ! -s nohome.err ]
"$kt" status fleet.ini --json >status.json
json_field() { # json_field FILE CONTROLLER FIELD
    python3 -c 'import json,sys; print([c for c in json.load(open(sys.argv[1]))["controllers"]
        if c["controller"] == sys.argv[2]][0].get(sys.argv[3]))' "$@"
}
# Four runs of this fleet tried dead three times each; the run of
# unreachable.ini is another fleet, with a state of its own.
check "... in JSON, with dead's failed tries" [ "$(json_field status.json dead failuresSinceSuccess)" = 12 ]
check "... and its state's identifier" [ "$(json_field status.json dead state)" = failing ]
check "... and its outcome's" [ "$(json_field status.json dead lastOutcome)" = port-unavailable ]

"$kt" history fleet.ini north >history.out
check "history lists north's three versions" [ "$(grep -cE '^ +[123] ' history.out)" -eq 3 ]
"$kt" history fleet.ini north --export 1 v1 >/dev/null
check "history --export writes version 1" [ -f v1/north.KT ]
start_sim empty.tty --empty
"$kt" load v1/north.KT --port empty.tty --only system,cards "${fast[@]}" --quiet
check "... which loads into a controller" [ $? -eq 0 ]
"$kt" verify v1/north.KT --port empty.tty --only system,cards "${fast[@]}" --quiet >/dev/null
check "... and verifies equal" [ $? -eq 0 ]
"$kt" diff v1/north.KT history/north/north.KT --mask >masked.out 2>/dev/null
check "diff --mask shows a fingerprint" \
    grep -q 'HA0021 (card 21) added: old "", new "#[0-9a-f]\{8\}"' masked.out
check "... and not the card" lacks "$card21" masked.out

# On a terminal a run says each controller's end as it comes.
script -qec "$kt run fleet.ini ${fast[*]}" /dev/null >tty.out
check "on a terminal, one line per controller as it ends" \
    grep -qE '^[123]/3 north: finished in [0-9]+ s, 22 cards, unchanged' tty.out
check "... a failure with its reason" \
    grep -qE '^3/3 dead: port unavailable after 3 tries: .*dead.tty' tty.out
check "... and no table" eval '! grep -q "^controller " tty.out'

# A service user without a home, and a program without a Language.ini
# beside it: a normal night prints nothing.
mkdir -p bin && cp "$kt" bin/kt560ax
sed '/^\[dead\]/,$d' fleet.ini >good.ini
env -i HOME=/nonexistent PATH="$PATH" "${sanitizers[@]}" bin/kt560ax run good.ini "${fast[@]}" --quiet \
    >night.out 2>night.err
check "a user without a home runs a fleet" [ $? -eq 0 ]
check "... and a normal night prints nothing" [ ! -s night.out -a ! -s night.err ]
check "... and records its state for everyone" [ -s good.state ]

# A run killed during its jobs takes them with it: none runs on holding its
# port, and the next run on that port backs its controller up.
start_sim long.tty --cards 9999; sim_long=$last_sim
printf '[long]\nPort=%s\nOnly=cards\n' "$work/long.tty" >long.ini
printf '[short]\nPort=%s\nOnly=system\n' "$work/long.tty" >short.ini
"$kt" run long.ini "${fast[@]}" --quiet 2>/dev/null &
run=$!
reading() { for j in long/.*.kt560ax-save/.*.journal; do [ -s "$j" ] && return 0; done; return 1; }
until_ended "$run" reading
kill -KILL "$run"
wait "$run" 2>/dev/null
for _ in $(seq 600); do holding long.tty "$sim_long" || break; sleep 0.05; done
check "a run killed during its jobs leaves none of them holding its port" \
    eval '! holding long.tty "$sim_long"'
"$kt" run short.ini "${fast[@]}" --quiet
check "... and the next run on its port succeeds" [ $? -eq 0 ]
# A run told to stop hands the stop to the process its job runs in.
rm -rf long/.*.kt560ax-save
"$kt" run long.ini "${fast[@]}" --quiet 2>/dev/null &
run=$!
until_ended "$run" reading
kill -TERM "$run"
wait "$run"
check "a run stopped during its jobs exits 5" [ $? -eq 5 ]
check "... its job ends as stopped, in the job log too" \
    eval 'grep -q "\"outcome\": \"stopped\"" long.state && tail -1 state/kt560ax/jobs.log | grep -q "\"outcome\":\"stopped\""'
check "... keeping what it read" [ "$(head_key "$(ls -t long/*.KT | head -1)" Complete)" = 0 ]
check "... and lets go of the port" eval '! holding long.tty "$sim_long"'
# A job process that dies during its job: the job is tried again at once in
# a process of its own, and the backup is made.
printf '[crash]\nPort=%s\nOnly=cards\nCards=100\n' "$work/long.tty" >crash.ini
"$kt" run crash.ini "${fast[@]}" --quiet 2>/dev/null &
run=$!
journaled() { for j in crash/.*.kt560ax-save/.*.journal; do [ -s "$j" ] && return 0; done; return 1; }
until_ended "$run" journaled
pkill -KILL -P "$run"
wait "$run"
check "a job whose job process died is tried again alone and succeeds" [ $? -eq 0 ]
check "... with the whole backup" [ "$(head_key "$(ls -t crash/*.KT | head -1)" Complete)" = 1 ]
stop_sim "$sim_long"

# Two gateways, one remote: each fleet pushes to its own branch.
git init -q --bare shared.git
for site in east west; do
    cat >$site.ini <<FLEET
[fleet]
History=hist-$site
Remote=$work/shared.git
[$site-door]
Port=$work/north.tty
Only=system
FLEET
    "$kt" run $site.ini "${fast[@]}" --quiet
done
check "two fleets push to one remote, each to its branch" \
    [ "$(git -C shared.git for-each-ref --format='%(refname:short)' | sort | tr '\n' ' ')" = "east west " ]
check "... neither over the other" \
    [ "$(git -C shared.git log --format=%s east -- west-door | wc -l)" -eq 0 ]
"$kt" status east.ini west.ini >both.out
check "status shows both fleets, each controller with its fleet" \
    [ "$(grep -cE '^(east/east-door|west/west-door) +(fine|changed) ' both.out)" -eq 2 ]

# A remote that accepts and never answers, of each kind: the push is ended
# at PushTimeout and the run goes on.
python3 - silent.port <<'PY' &
import socket, sys, time
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(64)
with open(sys.argv[1] + ".tmp", "w") as out:
    out.write("%d\n" % server.getsockname()[1])
import os; os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.settimeout(1)
held, end = [], time.time() + 300  # ends by itself
while time.time() < end:
    try:
        held.append(server.accept()[0])
    except socket.timeout:
        pass
PY
pids+=($!)
until_ended "$!" test -s silent.port
silent=$(cat silent.port)
for scheme in git http https ssh; do
    cat >silent-$scheme.ini <<FLEET
[fleet]
History=hist-silent-$scheme
Remote=$scheme://127.0.0.1:$silent/x.git
PushTimeout=2
[silent-$scheme]
Port=$work/north.tty
Only=system
FLEET
    began=$(date +%s)
    "$kt" run silent-$scheme.ini "${fast[@]}" --quiet 2>silent.err
    status=$?
    check "a silent $scheme:// remote ends the push at PushTimeout" \
        grep -q "push to $scheme://127.0.0.1:$silent/x.git: it did not end within 2 s" silent.err
    check "... and the run in time, its backup done" \
        [ "$status" -eq 0 -a $(($(date +%s) - began)) -lt 30 ]
done

# A run killed while it pushes leaves no push behind.
sed 's/^PushTimeout=.*/PushTimeout=600/' silent-git.ini >silent-kill.ini
"$kt" run silent-kill.ini "${fast[@]}" --quiet 2>/dev/null &
run=$!
pushing() { pusher=$(pgrep -P "$run" -f ' push '); }
until_ended "$run" pushing
check "a run pushes in a program of its own" [ -n "$pusher" ]
kill -KILL "$run"
wait "$run" 2>/dev/null
gone() { ! kill -0 "$pusher" 2>/dev/null || [[ $(ps -o stat= -p "$pusher") == Z* ]]; }
for _ in $(seq 1200); do gone && break; sleep 0.05; done
check "... which ends when the run is killed" gone

timeout 60 "$kt" push silent-git.ini 2>hand.err
check "a push by hand to a silent remote ends at PushTimeout too" \
    grep -q "^kt560ax: it did not end within 2 s (PushTimeout)" hand.err

end_checks
