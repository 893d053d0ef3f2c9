#!/usr/bin/env bash
# Checks what `cmake --install` and `cpack -G DEB` give from a finished build: installs into a
# staging folder, validates the desktop entry, the AppStream metadata and the manual page,
# runs the staged program, builds the Debian package and compares its files with the staged
# ones. Needs no display. Usage: scripts/check-install.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
# file and dpkg-dev: cpack reads the program's library dependencies with them.
ensure_packages desktop-file-utils appstream man-db dpkg-dev file

build_dir=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
stage=$work/stage
id=org.fravelo.Fravelo

fail() {
    echo "check-install: $*" >&2
    exit 1
}

echo "-- cmake --install into a staging folder"
DESTDIR=$stage cmake --install "$build_dir" --prefix /usr >/dev/null

expected="usr/bin/fravelo
usr/share/applications/$id.desktop
usr/share/icons/hicolor/128x128/apps/$id.png
usr/share/icons/hicolor/256x256/apps/$id.png
usr/share/icons/hicolor/48x48/apps/$id.png
usr/share/icons/hicolor/scalable/apps/$id.svg
usr/share/man/man1/fravelo.1
usr/share/metainfo/$id.metainfo.xml"
staged=$(cd "$stage" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[ "$staged" = "$(LC_ALL=C sort <<<"$expected")" ] ||
    fail "installed files differ from the expected ones:"$'\n'"$staged"

echo "-- validators"
desktop-file-validate "$stage/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$stage/usr/share/metainfo/$id.metainfo.xml"
# man-db's sandbox is refused by some container runtimes; the page is our own file.
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 MAN_DISABLE_SECCOMP=1 \
    man --warnings -l "$stage/usr/share/man/man1/fravelo.1" 2>&1 >/dev/null) ||
    fail "man could not render fravelo.1"
[ -z "$warnings" ] || fail "man warns about fravelo.1:"$'\n'"$warnings"
grep -qx "Icon=$id" "$stage/usr/share/applications/$id.desktop" || fail "the entry names another icon"
grep -qx "Exec=fravelo" "$stage/usr/share/applications/$id.desktop" || fail "the entry runs another program"

echo "-- the staged program"
version=$("$stage/usr/bin/fravelo" --version)
[[ $version == "fravelo "* ]] || fail "unexpected --version output: $version"
echo "$version"

echo "-- cpack -G DEB"
(cd "$build_dir" && cpack -G DEB -B "$work/package" >/dev/null)
packages=("$work"/package/*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "cpack made no single .deb"
deb=${packages[0]}
echo "$(basename "$deb")"
contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort)
[ "$contents" = "$staged" ] || fail "the package's files differ from the installed ones:"$'\n'"$contents"
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libqt6widgets6* && $depends == *libc6* && $depends == *libpng16-16* &&
    $depends == *libmpfr6* ]] ||
    fail "the package's dependencies were not computed"
dpkg-deb --extract "$deb" "$work/unpacked"
[ "$("$work/unpacked/usr/bin/fravelo" --version)" = "$version" ] ||
    fail "the packaged program does not run"
echo "install check passed"
