#!/usr/bin/env bash
# Checks the sources' formatting (scripts/check-format.sh), then builds every tree once, with
# warnings as errors, and runs the whole test suite in it:
#   64-bit   gcc, RelWithDebInfo (also builds and checks the installed tree and the Debian package)
#   i386     gcc -m32, the plug-in's original word size
#   asan     gcc, Debug, AddressSanitizer + UndefinedBehaviorSanitizer with leak checking
#   tsan     clang, RelWithDebInfo, ThreadSanitizer
#   fuzz     clang libFuzzer targets, 15 s each (scripts/fuzz.sh)
#   portable the shipped build for four targets against a Debian 11 sysroot, its symbol versions,
#            and its packages installed and run in fresh Debian 11, 12 and 13 roots
#            (scripts/portable-stage.sh)
# The packages come first (scripts/install-deps.sh, whose few lines are shown). Each stage's
# output goes to a log of its own (build-logs/NAME.log, KVX_TEST_LOGS to put them elsewhere);
# the terminal shows one line when a stage starts and one when it ends, with its duration and
# the counts of tests passed and skipped, a progress line every 30 s of a stage (where its build
# or its tests have got to, and the test running), and on failure the failing tests' names and
# the end of the log. Stops at the first failure. At the end, in a git checkout, the run fails
# when it has changed the checkout (build trees and logs aside, which .gitignore leaves out):
# what the stages build and test stays in the build trees.
# A switch leaves a stage out, shown as SKIPPED: KVX_NO_I386=1, KVX_NO_ARM=1 (both ARM stages),
# KVX_NO_ASAN=1, KVX_NO_TSAN=1, KVX_NO_FUZZ=1, KVX_NO_FORMAT=1.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
logs=${KVX_TEST_LOGS:-build-logs}
mkdir -p "$logs"
summary=()
started=$SECONDS
watcher=

say() { echo "test: $*"; }

# The watcher of the running stage is ours alone; it goes when the script does.
stop_watcher() {
  if [ -n "$watcher" ]; then
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
    watcher=
  fi
}
trap stop_watcher EXIT

# Where a stage's log has got to: the build's percentage; in the tests, how many have ended and
# the test running longest (ctest's "Start" without its end), with how many run beside it; the
# fuzz target running.
progress() {
  awk '
    /^\[ *[0-9]+%\]/ { where = $0; sub(/\].*/, "]", where); gsub(/ +/, "", where); phase = "build" }
    /^ *Start +[0-9]+: / { k = $2 + 0; name[k] = $3; running[k] = ++order; phase = "tests" }
    /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
      split($1, n, "/"); ended = n[1]; total = n[2]; k = $3; gsub(/[#:]/, "", k); delete running[k + 0]
    }
    /^fuzz [a-z]+: [0-9]+ s$/ { where = $1 " " $2; sub(/:$/, "", where); phase = "fuzz" }
    END {
      if (phase != "tests") { print where; exit }
      first = 0; others = 0
      for (k in running) { if (!first || running[k] < running[first]) first = k; ++others }
      out = total ? ended + 0 "/" total " tests" : ""
      if (first) out = out (out ? ", " : "") "running " name[first] (others > 1 ? " (and " others - 1 " more)" : "")
      print out
    }' "$1" 2>/dev/null || true
}

# Every 30 s of a stage (KVX_TEST_PROGRESS_SECONDS), the stage's name, time so far and progress.
watch_stage() {
  local name=$1 log=$2 start=$3 where nap
  trap 'kill "$nap" 2>/dev/null; exit 0' TERM
  while true; do
    sleep "${KVX_TEST_PROGRESS_SECONDS:-30}" &
    nap=$!
    wait "$nap"
    where=$(progress "$log")
    printf 'test: %-8s ... %d s so far%s\n' "$name" $((SECONDS - start)) "${where:+, at $where}"
  done
}

# What a stage's log says it ran: ctest's counts added up (those passed, and those skipped:
# ctest counts a skipped test among the passed), else the fuzz targets run.
ran() {
  local log=$1 tests failed skipped targets
  tests=$(grep -aoE 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | awk '{ n += $NF } END { print n + 0 }' || true)
  if [ "$tests" -gt 0 ]; then
    failed=$(grep -aoE 'tests passed, [0-9]+ tests? failed' "$log" | awk '{ n += $3 } END { print n + 0 }' || true)
    skipped=$(grep -acE '^[[:space:]]+[0-9]+ - .* \((Skipped|Disabled)\)$' "$log" || true)
    echo "$((tests - failed - skipped)) tests passed, $skipped skipped"
    return
  fi
  targets=$(grep -acE '^fuzz [a-z]+: [0-9]+ s$' "$log" || true)
  if [ "$targets" -gt 0 ]; then echo "$targets fuzz targets"; fi
}

# The switch that leaves a stage out: KVX_NO_ARM for both ARM stages, else KVX_NO_ and the
# stage's name (KVX_NO_I386, KVX_NO_ASAN, ...).
switch_of() {
  case $1 in
    aarch64 | armhf) echo KVX_NO_ARM ;;
    *) local upper=${1^^}; echo "KVX_NO_${upper//[^A-Z0-9]/_}" ;;
  esac
}

# stage NAME COMMAND...: runs the command with its output in the stage's log, timing it.
stage() {
  local name=$1 start=$SECONDS log="$logs/$1.log" what switch
  shift
  switch=$(switch_of "$name")
  if [ "${!switch:-}" = 1 ]; then
    summary+=("$(printf '%-8s SKIPPED: %s=1 leaves it out' "$name" "$switch")")
    say "${summary[-1]}"
    return
  fi
  say "$(printf '%-8s started' "$name")"
  watch_stage "$name" "$log" "$start" &
  watcher=$!
  local status=0
  "$@" >"$log" 2>&1 </dev/null || status=$?
  stop_watcher
  what=$(ran "$log")
  # 77: the stage cannot run on this machine, and its log's last line says why.
  if [ "$status" -eq 77 ]; then
    summary+=("$(printf '%-8s SKIPPED after %d s: %s' "$name" $((SECONDS - start)) "$(tail -n 1 "$log")")")
    say "${summary[-1]}"
    return
  fi
  if [ "$status" -ne 0 ]; then
    say "$(printf '%-8s FAILED after %d s%s' "$name" $((SECONDS - start)) "${what:+ ($what)}")"
    local failed
    failed=$(sed -n '/The following tests FAILED:/,/^[^[:space:]]/p' "$log" | grep -aE '^[[:space:]]+[0-9]+ - ' || true)
    if [ -n "$failed" ]; then
      say "failing tests:"
      sed -E 's/^[[:space:]]+[0-9]+ - /  /' <<<"$failed"
    fi
    say "the last lines of $log:"
    tail -n 30 "$log" | sed 's/^/  | /'
    say "the whole output is in $log"
    exit 1
  fi
  summary+=("$(printf '%-8s passed in %4d s%s' "$name" $((SECONDS - start)) "${what:+: $what}")")
  say "${summary[-1]}"
}

# The packages, with install-deps's own lines (what it will install, and the download) shown.
packages() {
  local start=$SECONDS log="$logs/packages.log" status=0 done
  ./scripts/install-deps.sh test 2>&1 | tee "$log" || status=$?
  if [ "$status" -ne 0 ]; then
    say "$(printf '%-8s FAILED after %d s' packages $((SECONDS - start)))"
    exit 1
  fi
  done=$(grep -aoE 'installed [^ ]+ packages' "$log" | tail -n 1 || true)
  summary+=("$(printf '%-8s done in %6d s: %s' packages $((SECONDS - start)) "${done:-nothing was missing}")")
  say "${summary[-1]}"
}

# The engines that the fleet tests run, unpacked from Debian packages into build-engines/ without
# installing them (no service starts), with scripts/engines.sh's lines shown; cached after once.
engines() {
  local start=$SECONDS
  if ! ./scripts/engines.sh 2>&1 | tee "$logs/engines.log"; then
    say "$(printf '%-8s FAILED after %d s' engines $((SECONDS - start)))"
    exit 1
  fi
  summary+=("$(printf '%-8s done in %6d s: %s' engines $((SECONDS - start)) "$(tail -n 1 "$logs/engines.log" | sed 's/^engines: //')")")
  say "${summary[-1]}"
}

# A test that fails is run once more before the stage fails: on a small shared machine a test
# has now and then failed once under load and passed at once after (its first output is kept in
# the stage's log either way).
build_and_test() {
  local dir=$1
  shift
  # Chained: a function run as a condition does not stop at a failing command by itself.
  cmake -S . -B "$dir" -DKVX_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" &&
    cmake --build "$dir" -j"$jobs" &&
    ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 300 --repeat until-pass:2
}

with_clang() { CC=clang CXX=clang++ "$@"; }

# What the checkout holds beyond its last commit: git's line for each changed path, and the hash
# of each changed or new file's content, so that a file edited before the run and written by it
# is told too. Empty in a clean checkout.
checkout_state() {
  git status --porcelain --untracked-files=all
  git ls-files -z --modified --others --exclude-standard | while IFS= read -r -d '' file; do
    if [ -f "$file" ]; then echo "content $(git hash-object -- "$file") $file"; fi
  done
}

# Taken before the stages, as the run found the checkout; none outside a git work tree.
checkout_before() {
  git_checkout=
  git rev-parse --is-inside-work-tree >/dev/null 2>&1 || return 0
  git_checkout=1
  checkout_at_start=$(checkout_state)
  if [ -n "$checkout_at_start" ]; then
    say "the checkout has changes of its own: only what the run changes in it will count"
  fi
}

# The run fails when it left the checkout otherwise than it found it, naming the paths.
checkout_unchanged() {
  if [ -z "$git_checkout" ]; then
    summary+=("checkout not checked: this is no git work tree")
    say "${summary[-1]}"
    return
  fi
  local changed
  changed=$(diff <(echo "$checkout_at_start") <(checkout_state) | sed -n 's/^[<>] \(..*\)/\1/p' |
            sed -E 's/^content [0-9a-f]+ //; t; s/^.. //' | sort -u) || true
  if [ -n "$changed" ]; then
    say "the run changed the checkout (a build or a test wrote outside the build trees):"
    sed 's/^/  /' <<<"$changed"
    exit 1
  fi
  summary+=("checkout unchanged by the run")
  say "${summary[-1]}"
}

say "each stage's output goes to $logs/NAME.log"
checkout_before
packages
stage format ./scripts/check-format.sh
engines
stage 64-bit build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage i386 env JOBS="$jobs" ./scripts/foreign-stage.sh i386
stage aarch64 env JOBS="$jobs" ./scripts/foreign-stage.sh aarch64
stage armhf env JOBS="$jobs" ./scripts/foreign-stage.sh armhf
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
stage asan build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DKVX_SANITIZE=ON
unset ASAN_OPTIONS UBSAN_OPTIONS
# die_after_fork=0: a child of a threaded test may start threads (the Carbon library's loader).
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0
stage tsan with_clang build_and_test build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_TSAN=ON
unset TSAN_OPTIONS
stage fuzz env FUZZ_SECONDS=15 ./scripts/fuzz.sh
stage portable env JOBS="$jobs" ./scripts/portable-stage.sh
checkout_unchanged

say "summary"
printf '  %s\n' "${summary[@]}"
say "all stages passed in $((SECONDS - started)) s"
