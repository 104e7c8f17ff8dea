#!/usr/bin/env bash
# Installs, from Debian's packages, everything the builds and tests need.
# Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ googletest libbenchmark-dev
  clang libclang-rt-dev clang-format # sanitizers and libFuzzer; the layout check
  libattr1-dev libacl1-dev          # extended attributes and access lists kept
  e2fsprogs util-linux acl attr     # chattr, setpriv, setfacl, setfattr, for the fault tests
  g++-mingw-w64-i686
  libdtl-dev                        # question-convert --diff
  dpkg-dev unzip man-db lintian     # the packages, and checking them
  wine wine32:i386 wine64
  xvfb xdotool x11-apps
  librsvg2-bin icoutils imagemagick # the icon made from its drawings; the README's pictures
  # the file systems a course lives on, mounted by tests/filesystems_test.sh
  xfsprogs btrfs-progs ntfs-3g exfat-fuse exfatprogs dosfstools fusefat
  openssh-server sshfs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]}" >&2
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

# The file-system test starts an sshd of its own, on 127.0.0.1 for the run;
# the system's own, which installing openssh-server starts on every address,
# is not wanted on a developer's machine: stopped and disabled where this
# script brought it.
if [[ " ${missing[*]} " == *" openssh-server "* ]] && [ -d /run/systemd/system ]; then
  "${sudo_cmd[@]}" systemctl disable --now ssh.service ssh.socket >/dev/null 2>&1 || true
fi
