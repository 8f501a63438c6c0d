#!/usr/bin/env bash
# scripts/deps.sh with stand-ins for the package tools: only what is missing
# is installed, the test packages only when asked for, and without apt-get
# the missing ones are named and the build goes on.
#   deps_test.sh <source folder>
set -uo pipefail
root="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Stand-ins: dpkg-query answers "installed" for the packages in $work/installed;
# apt-get and sudo write their arguments to $work/calls.
mkdir -p "$work/bin" "$work/bare"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
# dpkg-query -W -f='${Package} ${Status}\n' PACKAGE...: a line for each
# package it knows, an error and status 1 when one is unknown.
echo "dpkg-query $*" >>"$STUB_DIR/queries"
status=0
for p in "${@:3}"; do
  if grep -qx -- "$p" "$STUB_DIR/installed"; then
    printf '%s:amd64 install ok installed\n' "$p"
  else
    echo "dpkg-query: no packages found matching $p" >&2
    status=1
  fi
done
exit $status
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $*" >>"$STUB_DIR/calls"
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/usr/bin/env bash
echo "sudo $1" >>"$STUB_DIR/calls"
"$@"
STUB
cat >"$work/bin/id" <<'STUB'
#!/usr/bin/env bash
echo "${STUB_UID:-0}"
STUB
sed -i "1s|.*|#!$BASH|" "$work/bin/"*
chmod +x "$work/bin/"*
# The bare set: the shell's helpers only, no package tools at all.
for tool in grep cat; do ln -s "$(command -v "$tool")" "$work/bare/$tool"; done
ln -s "$work/bin/id" "$work/bare/id"
export STUB_DIR="$work"

# Runs install_missing_packages with the given PATH and arguments; its
# status, output and the tools' calls are left in $work.
run() {
  local path="$1"
  shift
  : >"$work/calls"
  : >"$work/queries"
  (
    PATH="$path"
    source "$root/scripts/deps.sh"
    install_missing_packages "$@"
  ) >"$work/out" 2>&1
  echo $? >"$work/status"
}
all_packages() {
  (source "$root/scripts/deps.sh" && printf '%s\n' "${PROJECT_PACKAGES[@]}" "${TEST_PACKAGES[@]}")
}

# 1. Everything installed: no package tool is called, and dpkg is asked
#    once about all of them.
all_packages >"$work/installed"
run "$work/bin:$work/bare" --tests
[ "$(cat "$work/status")" = 0 ] || fail "everything present: status $(cat "$work/status")"
[ ! -s "$work/calls" ] || fail "everything present, yet: $(cat "$work/calls")"
queries=0
while read -r _; do queries=$((queries + 1)); done <"$work/queries"
[ "$queries" = 1 ] || fail "dpkg was asked $queries times, not once"
for p in $(all_packages); do
  grep -q " $p\( \|$\)" "$work/queries" || fail "dpkg was not asked about $p"
done

# 2. One build and one test package missing: the build alone installs the
#    build package; the tests install both; nothing else is named.
all_packages | grep -vx -e libsdl2-dev -e libgtest-dev >"$work/installed"
run "$work/bin:$work/bare"
grep -q "install .* libsdl2-dev$" "$work/calls" || fail "missing build package not installed: $(cat "$work/calls")"
grep -q "libgtest-dev" "$work/calls" && fail "a test package was installed for a build"
run "$work/bin:$work/bare" --tests
grep -q "install .* libsdl2-dev libgtest-dev$" "$work/calls" ||
  fail "missing packages for the tests not installed: $(cat "$work/calls")"
grep -q "^sudo" "$work/calls" && fail "root needs no sudo"
STUB_UID=1000 run "$work/bin:$work/bare"
grep -q "^sudo apt-get" "$work/calls" || fail "an ordinary user installs through sudo: $(cat "$work/calls")"

# 3. No dpkg and no apt-get: the libraries are asked of pkg-config (and
#    commands and files); the missing ones are named, and the build goes on.
mkdir -p "$work/nodpkg"
ln -s "$work/bin/sudo" "$work/nodpkg/sudo"
cat >"$work/nodpkg/pkg-config" <<'STUB'
#!/usr/bin/env bash
[ "$1" = --exists ] && [ "$2" != sdl2 ]
STUB
sed -i "1s|.*|#!$BASH|" "$work/nodpkg/pkg-config"
for tool in c++ cmake ninja fonttools Xvfb xwd xclip openbox; do
  printf '#!%s\n' "$BASH" >"$work/nodpkg/$tool"
done
chmod +x "$work/nodpkg/"*
run "$work/nodpkg:$work/bare" --tests
[ "$(cat "$work/status")" = 0 ] || fail "without apt-get the build must go on: status $(cat "$work/status")"
grep -q "libsdl2-dev" "$work/out" || fail "the missing library is not named: $(cat "$work/out")"
grep -q "libpng-dev" "$work/out" && fail "a library pkg-config knows is named missing: $(cat "$work/out")"
[ ! -s "$work/calls" ] || fail "nothing can be installed without apt-get: $(cat "$work/calls")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "deps_test: all cases pass"
