#!/usr/bin/env bash
# scripts/play with a stand-in build: each game runs from its folder in the
# player's data directory, which keeps what the game wrote ("score.dat")
# across rebuilds and a removed build folder; the made data is copied there
# only when it is new or newer.
#   play_test.sh <source folder>
set -uo pipefail
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A copy of the scripts in a tree of their own, with a game to start.
root="$work/tree"
mkdir -p "$root/scripts" "$root/games/mirtel" "$work/bin"
cp "$src/scripts/play" "$src/scripts/deps.sh" "$root/scripts/"
: >"$root/games/mirtel/main.cpp"

# Stand-ins: every package is installed; cmake "builds" a game that, as the
# real ones, runs in its program's folder, notes where that is and adds a
# line to its ranking, and its made picture.
cat >"$work/bin/dpkg-query" <<'STUB'
for p in "${@:3}"; do printf '%s install ok installed\n' "$p"; done
STUB
cat >"$work/bin/apt-get" <<'STUB'
echo "apt-get $*" >>"$STUB_DIR/apt_calls"
STUB
cat >"$work/bin/cmake" <<'STUB'
echo "cmake $*" >>"$STUB_DIR/cmake_calls"
if [ -e "$STUB_DIR/nowork" ]; then
  [ "$1" = --build ] && echo "ninja: no work to do."
else
  # ninja first brings CMake's build files up to date, counted apart.
  if [ "$1" = --build ]; then
    echo "[0/2] Re-checking globbed directories..."
    echo "[1/2] Re-running CMake..."
  fi
  for i in $(seq 1 50); do echo "[$i/50] Building a file"; done
fi
if [ -e "$STUB_DIR/fail" ]; then echo "error: the build broke" >&2; exit 1; fi
# A Ctrl-C in the build, as the terminal sends it to the whole group; the
# build, as ninja does, stops and ends with a status of its own.
if [ -e "$STUB_DIR/interrupt" ] && [ "$1" = --build ]; then
  trap 'echo "error: build stopped: interrupted by user." >&2; exit 2' INT
  kill -INT 0
  sleep 5
  exit 1
fi
[ "$1" = --build ] || exit 0
out="$2/games/mirtel"
mkdir -p "$out/graph"
[ -e "$out/graph/bg.png" ] || echo "picture $(cat "$STUB_DIR/picture")" >"$out/graph/bg.png"
printf '#!%s\ncd "$(dirname "$0")"\npwd >"$STUB_DIR/ran_in"\necho run >>score.dat\ncat graph/bg.png >"$STUB_DIR/seen"\n[ -e "$STUB_DIR/talk" ] && echo "the game speaks"\nexit 0\n' "$BASH" >"$out/mirtel"
chmod +x "$out/mirtel"
STUB
sed -i "1i #!$BASH" "$work/bin/"*
chmod +x "$work/bin/"*
export STUB_DIR="$work" PATH="$work/bin:$PATH" DISPLAY=:0 XDG_DATA_HOME="$work/share" BASH

play() { "$root/scripts/play" mirtel >"$work/out" 2>&1 || fail "play: $(cat "$work/out")"; }
here="$work/share/mirtel"

echo 1 >"$work/picture"
play
[ "$(cat "$work/ran_in" 2>/dev/null)" = "$here" ] || fail "the game ran in '$(cat "$work/ran_in" 2>/dev/null)', not $here"
[ "$(cat "$here/score.dat" 2>/dev/null)" = run ] || fail "the ranking was not written in the data folder"
[ "$(cat "$work/seen")" = "picture 1" ] || fail "the made data was not beside the game"

# The build folder removed and made again: the ranking stays.
rm -rf "$root/build"
echo 2 >"$work/picture"
sleep 1
play
[ "$(cat "$here/score.dat")" = "$(printf 'run\nrun')" ] || fail "the ranking was lost: $(cat "$here/score.dat")"
[ "$(cat "$work/seen")" = "picture 2" ] || fail "newer made data was not copied"

# XDG_DATA_HOME unset: the folder under ~/.local/share.
rm -f "$work/ran_in"
(unset XDG_DATA_HOME; HOME="$work/home" play)
[ "$(cat "$work/ran_in" 2>/dev/null)" = "$work/home/.local/share/mirtel" ] ||
  fail "without XDG_DATA_HOME the game ran in '$(cat "$work/ran_in" 2>/dev/null)'"

# The build's chatter stays in its log: a line or two from play (the
# stand-in game prints nothing): what is built, saying that the first build
# takes a few minutes, and one line that follows the build's steps.
lines=0
while read -r _; do lines=$((lines + 1)); done <"$work/out"
[ "$lines" -le 2 ] || fail "play printed $lines lines: $(cat "$work/out")"
head -n 1 "$work/out" | grep -q "^Building mirtel .*the first build takes a few minutes" ||
  fail "the first line does not say the first build takes minutes: $(head -n 1 "$work/out")"
progress="$(sed -n 2p "$work/out")"
case "$progress" in
  *$'\r  49 of 50 steps done'*$'\r  50 of 50 steps done'*) ;;
  *) fail "no line that follows the build's steps: $(cat -A "$work/out")" ;;
esac
case "$progress" in
  *"of 2 steps"*) fail "CMake's own checks were shown as the build's steps: $(cat -A "$work/out")" ;;
esac
if grep -q "Building a file" "$work/out"; then fail "the build's own output was shown: $(cat "$work/out")"; fi
grep -q "^\[50/50\] Building a file$" "$root/build/play-build.log" || fail "the build's output was not kept in its log"

# The game's own output starts on a line of its own, after the progress line.
touch "$work/talk"
play
grep -q "^the game speaks$" "$work/out" || fail "the game's output shares the progress line: $(cat -A "$work/out")"
rm -f "$work/talk"

# A second run with nothing to build says so on the progress line.
touch "$work/nowork"
play
case "$(sed -n 2p "$work/out")" in
  *$'\r  already built'*) ;;
  *) fail "a build with nothing to do does not say already built: $(cat -A "$work/out")" ;;
esac
rm -f "$work/nowork"

# JOBS, else CMAKE_BUILD_PARALLEL_LEVEL, sets the build's parallel jobs.
: >"$work/cmake_calls"
JOBS=3 play
grep -q -- "--build .* -j 3 " "$work/cmake_calls" || fail "JOBS=3 not honoured: $(cat "$work/cmake_calls")"
: >"$work/cmake_calls"
(unset JOBS; CMAKE_BUILD_PARALLEL_LEVEL=2 play)
grep -q -- "--build .* -j 2 " "$work/cmake_calls" ||
  fail "CMAKE_BUILD_PARALLEL_LEVEL=2 not honoured: $(cat "$work/cmake_calls")"

# A failing build shows its output and stops before the game.
touch "$work/fail"
rm -f "$work/ran_in"
if "$root/scripts/play" mirtel >"$work/out" 2>&1; then fail "play went on after a failed build"; fi
grep -q "error: the build broke" "$work/out" || fail "the build's failure was not shown: $(cat "$work/out")"
[ ! -e "$work/ran_in" ] || fail "the game started after a failed build"
rm -f "$work/fail"

# Ctrl-C in the build (play in a process group of its own, as a terminal's
# foreground job): play stops quietly, without the log and without the game.
touch "$work/interrupt"
rm -f "$work/ran_in"
setsid -w "$root/scripts/play" mirtel >"$work/out" 2>&1
status=$?
[ "$status" -ne 0 ] || fail "play went on after an interrupted build"
if grep -q "error: build stopped\|failed" "$work/out"; then
  fail "an interrupted build printed its log: $(cat "$work/out")"
fi
[ ! -e "$work/ran_in" ] || fail "the game started after an interrupted build"
grep -q "error: build stopped" "$root/build/play-build.log" || fail "the interrupted build's log was not kept"
rm -f "$work/interrupt"

[ ! -e "$work/apt_calls" ] || fail "packages were installed though all are there: $(cat "$work/apt_calls")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "play_test: all cases pass"
