#!/usr/bin/env bash
# The quiet test command: scripts/test.sh's own functions, run over stand-in stages. A stage that
# passes is one line when it starts and one when it ends, with its test count; a failing stage
# names the failing tests, shows the end of its log and where the log is, and stops the run;
# a stage that cannot run here (status 77) is skipped with its reason, and the run goes on; a
# stage's switch leaves it out, shown as skipped; the counts say how many tests passed and how
# many were skipped; the progress line names the test running; the package install is in the
# summary. In a git checkout, a run that changed the checkout outside its ignored build trees
# fails naming the paths, a change the checkout had before the run counts only when the run
# changes it again; outside git the check is said to be skipped.
# Usage: test_command_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
# The caller's own switches do not reach the stand-in run.
for v in $(compgen -e); do case $v in KVX_NO_*) unset "$v" ;; esac; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { printf 'test command test: %b\n' "$*" >&2; exit 1; }

mkdir -p "$work/scripts"
# The script up to its stages, then the stages of this test.
sed '/^say "each stage/,$d' "$source_dir/scripts/test.sh" >"$work/scripts/test.sh"
cat >>"$work/scripts/test.sh" <<'STAGES'
packages
stage good bash -c 'echo "[ 50%] Building"; echo "100% tests passed, 0 tests failed out of 12"; printf "The following tests did not run:\n\t  5 - Suite.Skipped (Skipped)\n"; echo "100% tests passed, 0 tests failed out of 3"'
stage slow bash -c 'printf "      Start   1: Suite.Long\n      Start   2: Suite.Short\n1/2 Test   #2: Suite.Short ....   Passed    0.01 sec\n"; sleep 3; echo "100% tests passed, 0 tests failed out of 2"'
stage i386 false
stage armhf false
stage tsan false
stage fuzzing bash -c 'echo "fuzz plist: 1 s"; echo "fuzz strings: 1 s"'
stage cannot bash -c 'echo "building"; echo "this machine lacks what the stage needs" >&2; exit 77'
stage bad bash -c 'for i in $(seq 40); do echo "line $i"; done; printf "The following tests FAILED:\n\t 7 - Suite.First (Failed)\n\t 9 - Suite.Second (Timeout)\nErrors while running CTest\n"; exit 8'
stage never true
STAGES
cat >"$work/scripts/install-deps.sh" <<'DEPS'
#!/usr/bin/env bash
echo "install-deps: installing a b"
echo "install-deps: installed 2 packages"
DEPS
chmod +x "$work/scripts/install-deps.sh"

status=0
out=$(cd "$work" && KVX_NO_I386=1 KVX_NO_ARM=1 KVX_NO_TSAN=1 KVX_TEST_PROGRESS_SECONDS=1 bash scripts/test.sh 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "exit status $status, not 1:\n$out"
# Each line as a regular expression; durations are whatever the clock says.
expect() { grep -qxE -- "$1" <<<"$out" || fail "no line matching '$1' in:\n$out"; }
expect "install-deps: installed 2 packages"
expect "test: packages done in +[0-9]+ s: installed 2 packages"
expect "test: good     started"
expect "test: good     passed in +[0-9]+ s: 14 tests passed, 1 skipped"
expect "test: slow     \.\.\. [0-9]+ s so far, at 1/2 tests, running Suite\.Long"
expect "test: slow     passed in +[0-9]+ s: 2 tests passed, 0 skipped"
expect "test: i386     SKIPPED: KVX_NO_I386=1 leaves it out"
expect "test: armhf    SKIPPED: KVX_NO_ARM=1 leaves it out"
expect "test: tsan     SKIPPED: KVX_NO_TSAN=1 leaves it out"
expect "test: fuzzing  passed in +[0-9]+ s: 2 fuzz targets"
expect "test: cannot   SKIPPED after [0-9]+ s: this machine lacks what the stage needs"
expect "test: bad      FAILED after [0-9]+ s"
expect "  Suite\.First \(Failed\)"
expect "  Suite\.Second \(Timeout\)"
expect "  \| line 40"
expect "test: the whole output is in build-logs/bad\.log"
grep -q "never" <<<"$out" && fail "a stage ran after the failure:\n$out"
grep -q "Building" <<<"$out" && fail "a stage's output reached the terminal:\n$out"
grep -qx "line 40" "$work/build-logs/bad.log" || fail "the log lacks the stage's output"
lines=$(wc -l <<<"$out")
[ "$lines" -le 60 ] || fail "$lines lines of output:\n$out"

# The checkout check over the stages of each case, in a folder of its own: "git" makes it a
# checkout whose build trees are ignored, with one committed file, edited before the run when
# asked ("edited").
checkout_case() {
  local folder=$work/$1 kind=$2 stages=$3
  mkdir -p "$folder/scripts"
  sed '/^say "each stage/,$d' "$source_dir/scripts/test.sh" >"$folder/scripts/test.sh"
  printf 'checkout_before\n%s\ncheckout_unchanged\n' "$stages" >>"$folder/scripts/test.sh"
  cp "$work/scripts/install-deps.sh" "$folder/scripts/"
  if [ "$kind" != none ]; then
    (cd "$folder" && printf '/build*/\n' >.gitignore && echo one >kept.txt && git init -q &&
       git add -A && git -c user.name=t -c user.email=t@t commit -qm start)
    [ "$kind" = edited ] && echo edited >"$folder/kept.txt"
  fi
  status=0
  out=$(cd "$folder" && bash scripts/test.sh 2>&1) || status=$?
}
builds='stage built bash -c "mkdir -p build && echo made >build/made && echo log >>build-logs/extra"'
checkout_case clean git "$builds"
[ "$status" -eq 0 ] || fail "status $status after writing into the build trees alone:\n$out"
expect "test: checkout unchanged by the run"
checkout_case stray git "$builds
stage stray bash -c 'echo x >stray.md && echo two >kept.txt'"
[ "$status" -eq 1 ] || fail "status $status after writing into the checkout:\n$out"
expect "test: the run changed the checkout .*"
expect "  kept\.txt"
expect "  stray\.md"
grep -q "  build/made" <<<"$out" && fail "a build tree's file was named:\n$out"
checkout_case own edited "$builds"
[ "$status" -eq 0 ] || fail "status $status with the checkout's own change untouched:\n$out"
expect "test: the checkout has changes of its own: .*"
checkout_case rewritten edited "stage rewrite bash -c 'echo again >kept.txt'"
[ "$status" -eq 1 ] || fail "status $status after rewriting a file edited before the run:\n$out"
expect "  kept\.txt"
checkout_case tarball none "$builds"
[ "$status" -eq 0 ] || fail "status $status outside git:\n$out"
expect "test: checkout not checked: this is no git work tree"
echo "test command test: quiet, counted, the failure named, and the checkout left as it was"
