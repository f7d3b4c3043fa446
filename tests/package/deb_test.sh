#!/usr/bin/env bash
# The Debian package, built from this build folder with CPack into a scratch
# folder and checked as a user's machine would take it:
#   - its control fields, and dependencies that cover every library the
#     binaries load (through dpkg-shlibdeps), Qt 6, LZO and libdeflate
#     among them;
#   - its files: the program and its converters together, a link on the
#     path, the desktop entry, icon, MIME types, manual page, copyright and
#     changelog, and nothing else;
#   - lintian finds neither errors nor warnings;
#   - unpacked into a scratch root with dpkg -x, the program started through
#     the link runs from the folder whose files/ holds the converters, and
#     the converters there work.
#   deb_test.sh BUILD_DIR VERSION
set -uo pipefail
build=$1 version=$2

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
for tool in cpack dpkg-architecture dpkg-deb dpkg-shlibdeps dpkg-parsechangelog lintian desktop-file-validate file; do
  command -v "$tool" >/dev/null || { echo "deb_test: $tool is missing; scripts/setup installs it" >&2; exit 1; }
done

scratch=$(mktemp -d)
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# --- build the package -------------------------------------------------------
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "deb_test: cpack failed" >&2
  exit 1
fi
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "deb_test: expected one package, got: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

# --- control fields ----------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = orvanel ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Section)" ] || fail "no Section"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
description=$(field Description)
[ -n "$(head -n1 <<<"$description")" ] || fail "no short description"
[ "$(wc -l <<<"$description")" -ge 2 ] || fail "no long description"

# Every dependency is a package name, possibly with a version.
depends=$(field Depends | tr ',' '\n' | sed 's/([^)]*)//; s/[[:space:]]//g' | grep -v '^$' | sort -u)
for wanted in '^libqt6widgets6' '^libqt6gui6' '^libqt6core6' '^liblzo2' '^libdeflate0'; do
  grep -q "$wanted" <<<"$depends" || fail "Depends lacks ${wanted#^}: $(field Depends)"
done

# --- files -------------------------------------------------------------------
root=$scratch/root
dpkg-deb -x "$deb" "$root" || { echo "deb_test: dpkg-deb -x failed" >&2; exit 1; }
expected_files="./usr/bin/orvanel
./usr/lib/orvanel/files/ciso.exe
./usr/lib/orvanel/files/daxcr.exe
./usr/lib/orvanel/files/jiso.exe
./usr/lib/orvanel/orvanel
./usr/share/applications/orvanel.desktop
./usr/share/doc/orvanel/changelog.gz
./usr/share/doc/orvanel/copyright
./usr/share/icons/hicolor/scalable/apps/orvanel.svg
./usr/share/man/man1/orvanel.1.gz
./usr/share/mime/packages/orvanel.xml"
actual_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
if [ "$actual_files" != "$expected_files" ]; then
  fail "the package's files differ from the layout:"
  diff <(echo "$expected_files") <(echo "$actual_files") >&2
fi
[ "$(dpkg-deb -c "$deb" | awk '$6 == "./usr/bin/orvanel" {print $1, $8}')" = "lrwxrwxrwx ../lib/orvanel/orvanel" ] ||
  fail "usr/bin/orvanel is not a relative link to ../lib/orvanel/orvanel"

# The binaries' libraries all belong to packages named in Depends.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for binary in "$root"/usr/lib/orvanel/orvanel "$root"/usr/lib/orvanel/files/*.exe; do
  for library in $(objdump -p "$binary" | awk '$1 == "NEEDED" {print $2}'); do
    owner=$(dpkg -S "*/$multiarch/$library" 2>/dev/null | head -n1 | cut -d: -f1)
    [ -n "$owner" ] || { fail "no installed package holds $library (needed by ${binary#"$root"})"; continue; }
    grep -qx "$owner" <<<"$depends" || fail "$library (${binary#"$root"}) comes from $owner, which is not in Depends"
  done
done

desktop-file-validate "$root/usr/share/applications/orvanel.desktop" || fail "the desktop entry does not validate"
changelog_version=$(gzip -dc "$root/usr/share/doc/orvanel/changelog.gz" | dpkg-parsechangelog -l- -S Version)
[ "$changelog_version" = "$version" ] || fail "the changelog's latest entry is $changelog_version, the package is $version"

# --- lintian -----------------------------------------------------------------
if ! lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1; then
  fail "lintian:"
  grep -v 'running with root privileges' "$scratch/lintian.log" >&2
fi

# --- the unpacked program finds its converters -------------------------------
link=$root/usr/bin/orvanel
home=$root/usr/lib/orvanel
files=$home/files
real=$(readlink -f "$link")
[ "$real" = "$home/orvanel" ] || fail "usr/bin/orvanel resolves to $real"

# Started through the link, the program runs from the folder that holds its
# converters (the kernel's name of the executable, which Qt reads).
QT_QPA_PLATFORM=offscreen "$link" >"$scratch/program.log" 2>&1 &
program_pid=$!
for _ in $(seq 300); do
  grep -q libQt6Widgets "/proc/$program_pid/maps" 2>/dev/null && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
if grep -q libQt6Widgets "/proc/$program_pid/maps" 2>/dev/null; then
  running=$(readlink "/proc/$program_pid/exe")
  [ "$(dirname "$running")" = "$home" ] || fail "the program runs as $running, away from $files"
else
  fail "the unpacked program did not start: $(cat "$scratch/program.log")"
fi
kill "$program_pid" 2>/dev/null
wait "$program_pid" 2>/dev/null
program_pid=

for converter in ciso daxcr jiso; do
  help=$("$files/$converter.exe" --help 2>&1) || fail "$converter.exe --help failed: $help"
  grep -q "^usage: $converter.exe" <<<"$help" || fail "$converter.exe --help says: $help"
done
# A round trip through the unpacked (stripped) converters.
head -c 300000 /dev/urandom >"$scratch/plain.iso"
head -c 300000 /dev/zero >>"$scratch/plain.iso"
"$files/ciso.exe" 9 "$scratch/plain.iso" "$scratch/plain.cso" &&
  "$files/jiso.exe" -c -l 3 -i "$scratch/plain.iso" -o "$scratch/plain.jso" &&
  "$files/daxcr.exe" -l5 "$scratch/plain.iso" "$scratch/plain.dax" ||
  fail "an unpacked converter failed to compress"
for format in cso jso dax; do
  case $format in
    cso) "$files/ciso.exe" 0 "$scratch/plain.cso" "$scratch/back-cso.iso" ;;
    jso) "$files/jiso.exe" -d -i "$scratch/plain.jso" -o "$scratch/back-jso.iso" ;;
    dax) "$files/daxcr.exe" -d "$scratch/plain.dax" "$scratch/back-dax.iso" ;;
  esac
  cmp -s "$scratch/plain.iso" "$scratch/back-$format.iso" || fail "the $format round trip gave another image"
done

if [ "$failures" -ne 0 ]; then
  echo "deb_test: $failures checks failed" >&2
  exit 1
fi
echo "deb_test: the package checks out"
