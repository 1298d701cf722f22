#!/usr/bin/env bash
# The packages as a user gets them: built by scripts/package, unpacked into a
# temporary root with dpkg -x, and their programs run from there.
#   test-packages.sh SOURCE BUILD
# Ends with 77 (ctest: skipped) when dpkg-deb is missing.
set -euo pipefail
source=$1 build=$2
if ! command -v dpkg-deb >/dev/null 2>&1 || ! command -v dpkg-shlibdeps >/dev/null 2>&1; then
  echo "SKIP: dpkg-deb or dpkg-shlibdeps not found (the packages are built on Debian, dpkg-dev)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/dtmgrid-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# lintian is scripts/package's own check; here the packages' contents count.
DTM_PACKAGE_NO_LINTIAN=1 "$source/scripts/package" "$build" "$work/debs" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log" >&2; fail "scripts/package failed"; }
root=$work/root
for package in dtmgrid dtmgrid-gui libdtmgrid-dev; do
  deb=$(ls "$work/debs/${package}_"*.deb 2>/dev/null) || fail "no package $package"
  # Not piped into grep -q: pipefail would count dpkg-deb's broken pipe.
  [[ -n "$(dpkg-deb --field "$deb" Maintainer)" ]] || fail "$package has no maintainer"
  dpkg-deb -x "$deb" "$root"
  [[ -f "$root/usr/share/doc/$package/copyright" ]] || fail "$package has no copyright file"
done
[[ "$(dpkg-deb --field "$work/debs"/dtmgrid_*.deb Depends)" == *libgdal* ]] || fail "dtmgrid does not depend on GDAL"
for deb in "$work/debs"/python3-dtmgrid_*.deb; do [[ -f "$deb" ]] && dpkg-deb -x "$deb" "$root"; done

bin=$root/usr/bin
[[ "$("$bin/dtmgrid" --version)" == "dtmgrid $("$build/bin/dtmgrid" --version | cut -d' ' -f2)" ]] ||
  fail "dtmgrid --version"
# dtm hands nothing over; render needs dtmgrid-gis, which must be the
# packaged one beside it.
"$bin/dtmgrid" dtm "$source/data/sample-survey.txt" "$work/packaged.txt" --cell 10 -q
"$build/bin/dtmgrid" dtm "$source/data/sample-survey.txt" "$work/built.txt" --cell 10 -q
cmp "$work/packaged.txt" "$work/built.txt" || fail "the packaged dtmgrid's DTM differs from the build's"
QT_QPA_PLATFORM=offscreen "$bin/dtmgrid" render "$work/packaged.txt" "$work/relief.png" -q ||
  fail "the packaged dtmgrid render (through dtmgrid-gis)"
[[ -s "$work/relief.png" ]] || fail "no picture from render"
[[ -x "$bin/dtmgrid-gui" ]] || fail "no dtmgrid-gui"
grep -q "^Exec=dtmgrid-gui" "$root/usr/share/applications/dtmgrid-gui.desktop" || fail "no .desktop entry"
[[ -s "$root/usr/share/icons/hicolor/scalable/apps/dtmgrid.svg" ]] || fail "no icon"
[[ -f "$root/usr/lib/cmake/dtmgrid/dtmgridConfig.cmake" && -f "$root/usr/include/dtmgrid/dtmgrid.h" ]] ||
  fail "no CMake package or headers"

if command -v man >/dev/null 2>&1; then
  MANWIDTH=100 man -l "$root/usr/share/man/man1/dtmgrid-dtm.1.gz" 2>/dev/null >"$work/man.txt"
  grep -q "Build the point database and write the DTM in one go" "$work/man.txt" || fail "man page of dtm"
  grep -q -- "--exponent" "$work/man.txt" || fail "man page of dtm without its options"
else
  echo "man not found: the man pages are only checked for being there"
fi
[[ -f "$root/usr/share/man/man1/dtmgrid.1.gz" ]] || fail "no man page dtmgrid.1"

completion=$root/usr/share/bash-completion/completions/dtmgrid
words=$(bash -c 'source "$1"; COMP_WORDS=(dtmgrid va); COMP_CWORD=1; _dtmgrid; echo "${COMPREPLY[*]}"
                 COMP_WORDS=(dtmgrid dtm --exp); COMP_CWORD=2; _dtmgrid; echo "${COMPREPLY[*]}"' _ "$completion")
[[ "$words" == $'validate\n--exponent' ]] || fail "bash completion gave '$words'"

if [[ -d "$root/usr/lib/python3/dist-packages" ]] && command -v python3 >/dev/null 2>&1; then
  [[ "$(PYTHONPATH=$root/usr/lib/python3/dist-packages python3 -c 'import dtmgrid; print(dtmgrid.__file__)')" \
     == "$root"/* ]] || fail "the packaged Python module does not import"
fi
echo "packages: $(cd "$work/debs" && ls *.deb | tr '\n' ' ')"
