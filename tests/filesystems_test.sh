#!/usr/bin/env bash
# Converts one small course on each file system a course lives on, mounted
# here for the run, with the native question-convert and with the Windows one
# under Wine: XFS and Btrfs (loop devices), NTFS (ntfs-3g), exFAT
# (exfat-fuse), FAT (fusefat), an overlay, SSHFS to an sshd of the test's own
# on 127.0.0.1, SMB to an smbd of its own on 127.0.0.1 through smbnetfs, and a
# read-only bind mount. On each it checks the same bytes as on the working
# disk, a second run that writes nothing and no temporary file; on the
# read-only mount, every file left as it was, with its reason; on SMB, also
# a file held open, leftovers and two runs at once; on each other one, what
# --backup keeps in a DIR there.
# A file system that cannot be mounted here (not root, no /dev/fuse, a module
# or a tool missing) is named with the reason and passed over; the others
# still run. Every mount, loop device, process and folder goes on exit.
#
# filesystems_test.sh NATIVE WINDOWS MAKE_COURSE
set -euo pipefail
native="$1"
windows="$2"
make_course="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
wine_run="$here/../scripts/wine-run.sh"
questions=60

mounts=()       # mounted here, unmounted last first
loops=()        # loop devices attached here
sshd_pid=""
made_sshd_run=""
smbd_pid=""
smbnetfs_pid=""
work=""

cleanup() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        # A process that has just ended may hold the mount for a moment.
        umount "${mounts[i]}" 2>/dev/null ||
            { sleep 1 && umount "${mounts[i]}" 2>/dev/null; } ||
            umount -l "${mounts[i]}" 2>/dev/null || true
    done
    for i in "${loops[@]}"; do losetup -d "$i" 2>/dev/null || true; done
    # smbd serves each connection from a child of its own, ended with it.
    local children=""
    [ -n "$smbd_pid" ] && children="$(pgrep -P "$smbd_pid" 2>/dev/null || true)"
    for i in "$smbnetfs_pid" "$smbd_pid" "$sshd_pid"; do
        [ -n "$i" ] || continue
        kill "$i" 2>/dev/null || true
        wait "$i" 2>/dev/null || true
    done
    for i in $children; do kill "$i" 2>/dev/null || true; done
    [ -n "$made_sshd_run" ] && rmdir /run/sshd 2>/dev/null
    [ -n "$work" ] && rm -rf "$work"
    return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

for tool in "$native" "$make_course"; do
    if [ ! -x "$tool" ]; then
        echo "filesystems: skipped, no $tool (cmake --build --preset native)"
        exit 77
    fi
done
work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-filesystems.XXXXXX")"

# The course, and what the native build makes of it on the working disk.
"$make_course" "$work/course" "$questions" 22 >/dev/null
cp -r "$work/course" "$work/reference"
expected_summary="$("$native" "$work/reference")"
# "R rewritten, A already converted, 0 passed over": on the read-only
# mount the same R are left, the same A are already converted.
rewritable="${expected_summary%% rewritten*}"
already="${expected_summary#*rewritten, }" && already="${already%% already*}"

can_wine=""
if [ ! -f "$windows" ]; then
    wine_note="no $windows (cmake --build --preset win)"
elif ! command -v wine >/dev/null; then
    wine_note="no wine"
else
    can_wine=yes
fi

# --- Mounting -------------------------------------------------------------

# Why this machine cannot mount a file system of `kind` (kernel or fuse)
# with the given tools, or nothing when it can.
cannot_mount() {
    local kind="$1" module="$2" tool
    shift 2
    [ "$(id -u)" -eq 0 ] || { echo "not root"; return; }
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "no $tool (scripts/setup.sh installs it)"; return; }
    done
    if [ "$kind" = fuse ]; then
        [ -c /dev/fuse ] || { echo "no /dev/fuse"; return; }
        module=fuse
    fi
    if [ "$module" != - ] && ! grep -qw "$module" /proc/filesystems &&
        ! modprobe "$module" 2>/dev/null; then
        echo "no $module in this kernel"
    fi
}

# A sparse image of `megabytes` attached to a loop device, `loop_device`.
loop_image() {
    local image="$work/$1.img"
    truncate -s "$2M" "$image"
    loop_device="$(losetup --find --show "$image")" || return 1
    loops+=("$loop_device")
}

# Mounts the file system `name` on $work/mnt/NAME and puts a copy of the
# course in it for each build (native/, windows/); on failure prints why.
mount_xfs() {
    loop_image xfs 300 && mkfs.xfs -q "$loop_device" && mount "$loop_device" "$1"
}
mount_btrfs() {
    loop_image btrfs 120 && mkfs.btrfs -q "$loop_device" >/dev/null && mount "$loop_device" "$1"
}
mount_ntfs() {
    truncate -s 32M "$work/ntfs.img"
    mkntfs -q -F -Q "$work/ntfs.img" >/dev/null 2>&1 && ntfs-3g "$work/ntfs.img" "$1"
}
mount_exfat() {  # exfat-fuse wants a block device
    loop_image exfat 32 && mkfs.exfat "$loop_device" >/dev/null &&
        mount.exfat-fuse "$loop_device" "$1" >/dev/null
}
mount_fat() {
    truncate -s 32M "$work/fat.img"
    mkfs.vfat "$work/fat.img" >/dev/null && fusefat -o rw+ "$work/fat.img" "$1" >/dev/null
}
mount_overlay() {
    local o="$work/overlay"
    mkdir -p "$o/lower" "$o/upper" "$o/work"
    fill "$o/lower"  # in the lower layer, so that each rewrite copies it up
    mount -t overlay overlay -o "lowerdir=$o/lower,upperdir=$o/upper,workdir=$o/work" "$1"
}
mount_readonly() {
    mkdir -p "$work/readonly"
    fill "$work/readonly"
    mount --bind "$work/readonly" "$1" && mount -o remount,bind,ro "$1"
}
mount_sshfs() {
    start_sshd || return 1
    mkdir -p "$work/remote"
    local ssh_options="-F /dev/null -o BatchMode=yes -o IdentitiesOnly=yes -i $work/ssh/client \
-o UserKnownHostsFile=$work/ssh/known_hosts -o StrictHostKeyChecking=yes -p $sshd_port"
    sshfs -o "ssh_command=ssh $ssh_options" "$(id -un)@127.0.0.1:$work/remote" "$1"
}

# SMB: an smbd of the test's own sharing a folder to guests, mounted through
# smbnetfs (FUSE, libsmbclient), which shows each share under HOST:PORT; the
# share's folder is bound onto the mount point.
mount_smb() {
    start_smbd || return 1
    local home="$work/smb/home" net="$work/smbnetfs"
    mkdir -p "$home/.smb" "$net"
    # libsmbclient's own settings, not the system's: no NetBIOS, no browsing.
    printf '%s\n' '[global]' '  disable netbios = yes' '  name resolve order = host' \
        >"$home/.smb/smb.conf"
    printf '%s\n' 'smb_query_browsers "false"' 'auth "guest" ""' >"$home/.smb/smbnetfs.conf"
    chmod 600 "$home/.smb/smbnetfs.conf"  # smbnetfs takes no login from a file others may read
    HOME="$home" smbnetfs "$net" -f -o smb_query_browsers=false >>"$work/smb/smbnetfs.log" 2>&1 &
    smbnetfs_pid=$!
    local share="$net/127.0.0.1:$smbd_port/course" wait
    for wait in $(seq 50); do
        mountpoint -q "$net" && [ -d "$share" ] && break
        kill -0 "$smbnetfs_pid" 2>/dev/null || break
        sleep 0.1
    done
    mountpoint -q "$net" && mounts+=("$net")
    if [ ! -d "$share" ]; then
        echo "smbnetfs shows no share: $(tail -n 1 "$work/smb/smbnetfs.log" 2>/dev/null)"
        return 1
    fi
    mount --bind "$share" "$1"
}

# An smbd of the test's own on 127.0.0.1 only, on a free port: no NetBIOS,
# no nmbd, no RPC helpers, its state and logs in the run's folder.
start_smbd() {
    local smb="$work/smb" attempt user
    user="$(id -un)"
    mkdir -p "$smb/state" "$smb/cache" "$smb/private" "$smb/lock" "$work/smbshare"
    for attempt in 1 2 3 4 5; do
        smbd_port=$((20000 + RANDOM % 40000))
        (exec 3<>"/dev/tcp/127.0.0.1/$smbd_port") 2>/dev/null && continue
        cat >"$smb/smb.conf" <<SMBEOF
[global]
  server role = standalone server
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = $smbd_port
  disable netbios = yes
  rpc start on demand helpers = no
  map to guest = Bad User
  guest account = $user
  state directory = $smb/state
  cache directory = $smb/cache
  private dir = $smb/private
  lock directory = $smb/lock
  pid directory = $smb/lock
  ncalrpc dir = $smb/lock/ncalrpc
  log file = $smb/smbd.log
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
[course]
  path = $work/smbshare
  read only = no
  guest ok = yes
  guest only = yes
  force user = $user
SMBEOF
        # A session of its own: smbd ends by signalling its whole process
        # group, which would otherwise be this script and whoever ran it.
        setsid "$(command -v smbd)" --foreground --no-process-group -s "$smb/smb.conf" \
            >>"$smb/smbd.out" 2>&1 </dev/null &
        smbd_pid=$!
        local wait
        for wait in $(seq 50); do
            kill -0 "$smbd_pid" 2>/dev/null || break
            (exec 3<>"/dev/tcp/127.0.0.1/$smbd_port") 2>/dev/null && return 0
            sleep 0.1
        done
        kill "$smbd_pid" 2>/dev/null || true
        wait "$smbd_pid" 2>/dev/null || true
        smbd_pid=""
    done
    echo "smbd did not start: $(tail -n 1 "$smb/smbd.out" 2>/dev/null)"
    return 1
}

# An sshd of the test's own on 127.0.0.1 only, on a free port, with a host
# key and a client key made for the run.
start_sshd() {
    local ssh="$work/ssh" attempt
    mkdir -p "$ssh" && chmod 700 "$ssh"
    ssh-keygen -q -t ed25519 -N '' -f "$ssh/host" && ssh-keygen -q -t ed25519 -N '' -f "$ssh/client" || return 1
    cp "$ssh/client.pub" "$ssh/authorized_keys"
    if [ ! -d /run/sshd ]; then  # its privilege separation folder
        mkdir -m 755 /run/sshd && made_sshd_run=yes
    fi
    for attempt in 1 2 3 4 5; do
        sshd_port=$((20000 + RANDOM % 40000))
        # Something answers there already: another port.
        (exec 3<>"/dev/tcp/127.0.0.1/$sshd_port") 2>/dev/null && continue
        cat >"$ssh/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $sshd_port
HostKey $ssh/host
AuthorizedKeysFile $ssh/authorized_keys
PidFile none
AllowUsers $(id -un)
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
AllowTcpForwarding no
X11Forwarding no
Subsystem sftp internal-sftp
EOF
        echo "[127.0.0.1]:$sshd_port $(cut -d' ' -f1,2 "$ssh/host.pub")" >"$ssh/known_hosts"
        "$(command -v sshd)" -D -e -f "$ssh/sshd_config" 2>>"$ssh/sshd.log" &
        sshd_pid=$!
        local wait
        for wait in $(seq 50); do
            kill -0 "$sshd_pid" 2>/dev/null || break
            (exec 3<>"/dev/tcp/127.0.0.1/$sshd_port") 2>/dev/null && return 0
            sleep 0.1
        done
        kill "$sshd_pid" 2>/dev/null || true
        wait "$sshd_pid" 2>/dev/null || true
        sshd_pid=""
    done
    echo "sshd did not start: $(tail -n 1 "$ssh/sshd.log" 2>/dev/null)"
    return 1
}

# A copy of the course for each build in `folder`.
fill() {
    cp -r "$work/course" "$1/native"
    cp -r "$work/course" "$1/windows"
}

# --- Running ----------------------------------------------------------------

# Runs a build on `folder`, with any options after it; sets `out` (its
# summary), `said` (its reports) and `status`, without Wine's CRs.
run_build() {
    local build="$1" folder="$2"
    shift 2
    status=0
    if [ "$build" = native ]; then
        out="$("$native" "$@" "$folder" 2>"$work/said")" || status=$?
    else
        out="$("$wine_run" "$windows" "$@" "Z:${folder//\//\\}" 2>"$work/said")" || status=$?
    fi
    out="$(printf '%s' "$out" | tr -d '\r')"
    said="$(tr -d '\r' <"$work/said")"
}

# What a build makes of the course on a file system that may be written; prints
# the result for the table.
check_writable() {
    local build="$1" folder="$2"
    run_build "$build" "$folder"
    if [ "$status" -ne 0 ] || [ "$out" != "$expected_summary" ]; then
        echo "FAILED: exit $status, '$out'; first report: $(printf '%s\n' "$said" | head -n 1)"
        return
    fi
    if ! diff -r "$work/reference" "$folder" >"$work/diff" 2>&1; then
        echo "FAILED: other bytes than on the working disk: $(head -n 1 "$work/diff")"
        return
    fi
    local temporary
    temporary="$(find "$folder" -name '*_temp*' | head -n 1)"
    [ -z "$temporary" ] || { echo "FAILED: a temporary file left: $temporary"; return; }
    # Nothing written, nothing touched.
    find "$folder" -printf '%P %s %T@\n' | sort >"$work/before-second"
    run_build "$build" "$folder"
    if [ "$status" -ne 0 ] ||
        [ "$out" != "0 rewritten, $((rewritable + already)) already converted, 0 passed over" ]; then
        echo "FAILED: second run: exit $status, '$out'"
        return
    fi
    find "$folder" -printf '%P %s %T@\n' | sort | cmp -s - "$work/before-second" ||
        { echo "FAILED: the second run changed files"; return; }
    echo "same bytes, second run writes nothing, no temporary file"
}

# What a build makes of the course where it may not write: every file left,
# each named with its reason (for the native build, the one given), and no
# temporary file.
check_left() {
    local build="$1" folder="$2" native_reason="$3"
    run_build "$build" "$folder"
    if ! diff -r "$work/course" "$folder" >"$work/diff" 2>&1; then
        echo "FAILED: changed: $(head -n 1 "$work/diff")"
        return
    fi
    local left reasons
    left="$(printf '%s\n' "$said" | grep -c 'question\.xml: ' || true)"
    reasons="$(printf '%s\n' "$said" | grep 'question\.xml: ' | sed 's/.*question\.xml: //' |
        sort -u | paste -sd '|')"
    if [ "$status" -ne 1 ] || [ "$left" -ne "$rewritable" ] ||
        [ "$out" != "0 rewritten, $already already converted, $rewritable passed over" ]; then
        echo "FAILED: exit $status, $left named, '$out'"
        return
    fi
    if [ "$build" = native ] && [ "$reasons" != "$native_reason" ]; then
        echo "FAILED: every file left, reason '$reasons'"
        return
    fi
    local temporary
    temporary="$(find "$folder" -name '*_temp*' | head -n 1)"
    [ -z "$temporary" ] || { echo "FAILED: a temporary file left: $temporary"; return; }
    echo "every file left, \"$reasons\""
}

# What a build makes of `--backup DIR` with DIR on the file system, the course
# on the working disk: each file rewritten has its original there and nothing
# else is; of two folders whose names differ in case alone, where the file
# system (or Wine) takes the one name for the other, one file is rewritten
# and the other left with its reason; natively, a file held by another
# program when it is to be replaced keeps the backup an earlier run made.
check_backup() {
    local build="$1" dir="$2"
    local course="$work/backup-course-$build" before="$work/backup-before-$build"
    rm -rf "$course" "$before"
    cp -r "$work/course" "$course"
    local one folder
    one="$(find "$work/course" -name question.xml | head -n 1)"
    for folder in Q1 q1; do
        mkdir -p "$course/case/$folder"
        sed "s|<QuestionID>|<QuestionID>$folder|" "$one" >"$course/case/$folder/question.xml"
    done
    cp -r "$course" "$before"
    local left=0
    if [ "$build" = windows ]; then
        left=1
    else
        mkdir -p "$dir" && touch "$dir/probe-A" && [ -e "$dir/probe-a" ] && left=1
        rm -f "$dir/probe-A"
    fi
    local kept=$((rewritable + 2 - left))
    run_build "$build" "$course" --backup "$(backup_path "$build" "$dir")"
    if [ "$out" != "$kept rewritten, $already already converted, $left passed over" ] ||
        [ "$status" -ne "$left" ]; then
        echo "FAILED: exit $status, '$out'; first report: $(printf '%s\n' "$said" | head -n 1)"
        return
    fi
    if [ "$left" -eq 1 ] && ! printf '%s\n' "$said" | grep -qF ": its backup's path is another file's"; then
        echo "FAILED: '$said'"
        return
    fi
    # Each backup is the original of a file rewritten, and there is no other.
    local file count=0
    while IFS= read -r file; do
        count=$((count + 1))
        cmp -s "$dir/$file" "$before/$file" || { echo "FAILED: $file is not its original"; return; }
        ! cmp -s "$course/$file" "$before/$file" || { echo "FAILED: $file not rewritten"; return; }
    done < <(cd "$dir" && find . -type f | sed 's|^\./||')
    [ "$count" -eq "$kept" ] || { echo "FAILED: $count files in DIR for $kept rewritten"; return; }
    local note="each original kept"
    [ "$left" -eq 1 ] && note="$note; of Q1 and q1, one kept, one left"
    if [ "$build" = native ]; then
        # Edited back, then held when it is to be replaced: the backup stays.
        file="$(cd "$dir" && find . -name question.xml ! -path './case/*' | head -n 1)"
        cp "$before/$file" "$course/$file"
        out="$(flock -x "$course/$file" "$native" --backup "$dir" "$course" 2>&1)" || true
        if ! cmp -s "$dir/$file" "$before/$file" ||
            [ -n "$(find "$dir" -name '*_temp*' -o -name '*_prev')" ]; then
            echo "FAILED: a file held lost its earlier backup: $out"
            return
        fi
        note="$note; a file held keeps the backup before"
    fi
    echo "$note"
}

# DIR as a build is given it.
backup_path() {
    if [ "$1" = native ]; then printf '%s' "$2"; else printf 'Z:%s' "${2//\//\\}"; fi
}

# Wine gives "access denied" for a read-only mount, so the Windows build
# can only say that the new version could not be written.
check_readonly() { check_left "$1" "$2" "read-only file system"; }

# On SMB, where a file is renamed only once nothing holds it open: the
# course as on any file system, then a file another program holds open left
# as it was, a leftover temporary file cleared (and for the Windows build an
# empty folder at that name, a stand-in of a run cut short), and two runs at
# once, which lose no file and leave each converted.
check_smb() {
    local build="$1" folder="$2" result
    result="$(check_writable "$build" "$folder")"
    case "$result" in FAILED*) echo "$result"; return ;; esac
    rm -rf "$folder" && cp -r "$work/course" "$folder"
    local changed=() file
    while IFS= read -r file; do
        cmp -s "$work/course/$file" "$work/reference/$file" || changed+=("$file")
    done < <(cd "$work/course" && find . -name question.xml | sort)
    local held="${changed[0]}"
    echo leftover >"$folder/${changed[1]}_temp"
    [ "$build" = windows ] && mkdir "$folder/${changed[2]}_temp"
    sleep 60 3<"$folder/$held" &
    local holder=$!
    run_build "$build" "$folder"
    kill "$holder" && wait "$holder" 2>/dev/null
    local expected="$((rewritable - 1)) rewritten, $already already converted, 1 passed over"
    if [ "$status" -ne 1 ] || [ "$out" != "$expected" ] ||
        [ "$(printf '%s\n' "$said" | grep -c ': held by another program$')" -ne 1 ]; then
        echo "FAILED: a file held open: exit $status, '$out'; first report: $(printf '%s\n' "$said" | head -n 1)"
        return
    fi
    cmp -s "$folder/$held" "$work/course/$held" || { echo "FAILED: the file held open changed"; return; }
    cp "$work/reference/$held" "$folder/$held"  # as if converted, for the comparison
    if ! diff -r "$work/reference" "$folder" >"$work/diff" 2>&1; then
        echo "FAILED: beside a file held open or a leftover: $(head -n 1 "$work/diff")"
        return
    fi
    # Two runs at once: each file converted by one of them, none lost.
    rm -rf "$folder" && cp -r "$work/course" "$folder"
    (run_build "$build" "$folder") &
    local first=$!
    (run_build "$build" "$folder") &
    local second=$!
    wait "$first" "$second" || true
    if ! diff -r "$work/reference" "$folder" >"$work/diff" 2>&1; then
        echo "FAILED: two runs at once: $(head -n 1 "$work/diff")"
        return
    fi
    [ -z "$(find "$folder" -name '*_temp*')" ] || { echo "FAILED: two runs at once left a temporary file"; return; }
    echo "$result; a file held open left, leftovers cleared; two runs at once lose nothing"
}

# --- The matrix -------------------------------------------------------------

rows=()
passed=0 failed=0 skipped=0
count() {  # a result of the table
    case "$1" in
        FAILED*) failed=$((failed + 1)) ;;
        "not "*) skipped=$((skipped + 1)) ;;
        *) passed=$((passed + 1)) ;;
    esac
}
try_file_system() {  # label, name, kind, module, tools...
    local label="$1" name="$2" kind="$3" module="$4"
    shift 4
    local why mnt="$work/mnt/$name" start=$SECONDS
    why="$(cannot_mount "$kind" "$module" "$@")"
    if [ -z "$why" ]; then
        mkdir -p "$mnt"
        local log="$work/$name-mount.log"
        local mounted=0
        "mount_$name" "$mnt" >"$log" 2>&1 || mounted=$?
        # Whatever came of it, a mount made is undone at the end.
        mountpoint -q "$mnt" && mounts+=("$mnt")
        [ "$mounted" -eq 0 ] || why="mount failed: $(grep -v '^$' "$log" | tail -n 1)"
    fi
    if [ -n "$why" ]; then
        echo "filesystems: $label: passed over, cannot mount here: $why"
        rows+=("| $label | not mounted: $why | not mounted | not mounted |")
        skipped=$((skipped + 3))
        return
    fi
    [ "$name" = readonly ] || [ "$name" = overlay ] || fill "$mnt"
    local check=check_writable native_result windows_result
    [ "$name" = readonly ] && check=check_readonly
    [ "$name" = smb ] && check=check_smb
    native_result="$("$check" native "$mnt/native")"
    if [ -n "$can_wine" ]; then
        windows_result="$("$check" windows "$mnt/windows")"
    else
        windows_result="not run: $wine_note"
    fi
    count "$native_result"
    count "$windows_result"
    local backup_result="not run on a read-only mount"
    # smbnetfs renames no open file, and a backup's copy is held open while
    # it is put in place: each file is left as it was, which the row says.
    [ "$name" = smb ] && backup_result="not run: smbnetfs renames no open file"
    if [ "$name" != readonly ] && [ "$name" != smb ]; then
        backup_result="native: $(check_backup native "$mnt/backup-native")"
        if [ -n "$can_wine" ]; then
            backup_result="$backup_result; Windows build: $(check_backup windows "$mnt/backup-windows")"
        fi
        case "$backup_result" in *FAILED*) count FAILED ;; *) count passed ;; esac
    fi
    echo "filesystems: $label ($((SECONDS - start)) s): native: $native_result; Windows build: $windows_result; --backup DIR here: $backup_result"
    rows+=("| $label | $native_result | $windows_result | $backup_result |")
}

[ -n "$can_wine" ] || echo "filesystems: the Windows build passed over everywhere: $wine_note"
try_file_system XFS xfs kernel xfs mkfs.xfs losetup
try_file_system Btrfs btrfs kernel btrfs mkfs.btrfs losetup
try_file_system "NTFS (ntfs-3g)" ntfs fuse - mkntfs ntfs-3g
try_file_system "exFAT (exfat-fuse)" exfat fuse - mkfs.exfat mount.exfat-fuse losetup
try_file_system "FAT (fusefat)" fat fuse - mkfs.vfat fusefat
try_file_system overlay overlay kernel overlay mount
try_file_system "SSHFS (127.0.0.1)" sshfs fuse - sshfs ssh ssh-keygen sshd
try_file_system "SMB (smbnetfs, 127.0.0.1)" smb fuse - smbd smbnetfs
try_file_system "read-only bind mount" readonly kernel - mount

echo
echo "| file system | native | Windows build under Wine | --backup DIR on it |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo "filesystems: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
