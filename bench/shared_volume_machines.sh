# Three machines on this one: a GlusterFS server ("s": glusterd and one
# brick on a loop-mounted XFS) and two clients ("a" and "b"), each a network
# namespace of its own with addresses only inside it, each client with its
# own FUSE mount of the volume. Sourced by bench/shared_volume.sh, which
# runs in a mount namespace of its own (unshare -m): glusterd's state, run
# and log folders are bound over with folders of the run there, so that
# the host's /var/lib/glusterd, /run/gluster and /var/log/glusterfs stay
# untouched, and every mount goes when the namespace does.
#
# Set "machines" (a fresh folder) and "volume_options" (documented or
# default) before machines_up; machines_down stops and removes everything
# and may be called at any point, also twice.

volume=vorlix
server_address=10.77.0.1
namespaces=(vx_gluster_s vx_gluster_a vx_gluster_b)
declare -A client_address=([a]=10.77.1.2 [b]=10.77.2.2) link_address=([a]=10.77.1.1 [b]=10.77.2.1)

# The client-side caches that answer a read or a look from what the client
# saw before another machine's change; off for lock-based programs.
client_caches="performance.quick-read performance.stat-prefetch performance.open-behind performance.write-behind
    performance.io-cache performance.read-ahead performance.readdir-ahead"
coherent_mount_options=(--attribute-timeout=0 --entry-timeout=0 --negative-timeout=0)

# end_process PID: kills PID, only when its command line names this run's
# folder: a pid file may outlive its process, and the number be reused.
end_process() {
    [ -n "$1" ] && tr '\0' ' ' 2>/dev/null <"/proc/$1/cmdline" | grep -q -- "$(basename "$(dirname "$machines")")" &&
        kill -9 "$1" 2>/dev/null
}

on() { local machine=$1; shift; nsenter --net="/run/netns/vx_gluster_$machine" "$@"; }
gluster_cli() { gluster --mode=script --glusterd-sock="$machines/run/glusterd.socket" "$@"; }
# A machine's mount alternates between two folders, so that a remount is
# made before the old mount goes and gets a device number of its own.
mount_point() { cat "$machines/mount-$1" 2>/dev/null || echo "$machines/mnt-$1"; }
brick() { echo "$machines/brick/data"; }
client_log() { echo "$machines/log/client-$1.log"; }
# Each mount's client has a pid file of its own: glusterfs holds a lock on it.
client_pid_file() { echo "$machines/client-$(basename "$(mount_point "$1")").pid"; }
client_pid() { cat "$(client_pid_file "$1")" 2>/dev/null; }

private_folders() {
    mount --make-rprivate / || return
    mkdir -p "$machines/lib/hooks/1" "$machines/log" "$machines/run" "$machines/netns" /run/netns || return
    cp -a /var/lib/glusterd/groups "$machines/lib/" 2>/dev/null
    mount --bind "$machines/lib" /var/lib/glusterd &&
        mount --bind "$machines/log" /var/log/glusterfs &&
        mount --bind "$machines/run" /run/gluster &&
        mount --bind "$machines/netns" /run/netns
}

brick_disk() {
    local device
    mkdir -p "$machines/brick" && truncate -s 1G "$machines/brick.img" || return
    device=$(losetup --find --show "$machines/brick.img") || return
    mkfs.xfs -q -f "$device" && mount "$device" "$machines/brick"
    local mounted=$?
    # Detached now, the loop device goes by itself once the brick is unmounted.
    losetup -d "$device"
    return $mounted
}

network() {
    local machine
    for name in "${namespaces[@]}"; do ip netns add "$name" || return; done
    on s ip link set lo up && on s ip addr add "$server_address/32" dev lo || return
    for machine in a b; do
        # Made inside the namespaces, the links never show on the host, nor clash with another run's.
        on s ip link add "vx_gl_s$machine" type veth peer name "vx_gl_$machine" netns "vx_gluster_$machine" &&
            on s ip addr add "${link_address[$machine]}/24" dev "vx_gl_s$machine" && on s ip link set "vx_gl_s$machine" up &&
            on "$machine" ip link set lo up &&
            on "$machine" ip addr add "${client_address[$machine]}/24" dev "vx_gl_$machine" &&
            on "$machine" ip link set "vx_gl_$machine" up &&
            on "$machine" ip route add default via "${link_address[$machine]}" || return
    done
}

server() {
    # Its state and its socket for the command line in the run's folders,
    # listening on the server's address only.
    sed -e "s|option working-directory .*|option working-directory $machines/lib|" \
        -e "/listen-port/a\\    option transport.socket.bind-address $server_address" \
        -e "/listen-port/a\\    option glusterd-sockfile $machines/run/glusterd.socket" \
        /etc/glusterfs/glusterd.vol >"$machines/glusterd.vol" || return
    on s glusterd -f "$machines/glusterd.vol" -p "$machines/glusterd.pid" -l "$machines/log/glusterd.log" || return
    local tries
    for ((tries = 0; tries < 100; tries++)); do
        gluster_cli volume list >/dev/null 2>&1 && break
        sleep 0.1
    done
    gluster_cli volume create "$volume" "$server_address:$(brick)" force >/dev/null || return
    if [ "$volume_options" = documented ]; then
        for option in $client_caches; do gluster_cli volume set "$volume" "$option" off >/dev/null || return; done
    fi
    gluster_cli volume start "$volume" >/dev/null
}

# mount_machine MACHINE: the client's FUSE mount, its glusterfs process in
# the machine's namespace.
mount_machine() {
    local machine=$1 options=()
    [ "$volume_options" = documented ] && options=("${coherent_mount_options[@]}")
    mkdir -p "$(mount_point "$machine")"
    on "$machine" glusterfs --volfile-server="$server_address" --volfile-id="$volume" "${options[@]}" \
        -p "$(client_pid_file "$machine")" -l "$(client_log "$machine")" "$(mount_point "$machine")" || return
    local tries
    for ((tries = 0; tries < 100; tries++)); do
        mountpoint -q "$(mount_point "$machine")" && stat "$(mount_point "$machine")/." >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# unmount_machine MACHINE: unmounts and waits for its client process to end.
unmount_machine() { unmount_folder "$(mount_point "$1")" "$(client_pid "$1")"; }

# unmount_folder FOLDER PID [end-first]: with end-first the client is ended
# before the unmount: one that hangs would hang umount too (it looks at the
# mount point first), uninterruptibly; its end fails every call waiting on it.
unmount_folder() {
    local folder=$1 pid=$2 tries
    if [ "${3:-}" = end-first ] && [ -n "$pid" ]; then
        end_process "$pid"
        for ((tries = 0; tries < 50; tries++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    umount "$folder" 2>/dev/null || umount -l "$folder" 2>/dev/null
    for ((tries = 0; tries < 50; tries++)); do
        [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    end_process "$pid"
}

# remount_machine MACHINE [end-first]: a new mount in the other folder, then
# the old one unmounted (also when its client process is dead).
remount_machine() {
    local machine=$1 old old_pid
    old=$(mount_point "$machine")
    old_pid=$(client_pid "$machine")
    case $old in *.1) echo "$machines/mnt-$machine" ;; *) echo "$machines/mnt-$machine.1" ;; esac >"$machines/mount-$machine"
    mount_machine "$machine" || return
    unmount_folder "$old" "$old_pid" "${2:-}"
}

# cut_off MACHINE / reconnect MACHINE: its link down or up.
cut_off() { on "$1" ip link set "vx_gl_$1" down; }
reconnect() { on "$1" ip link set "vx_gl_$1" up && on "$1" ip route replace default via "${link_address[$1]}"; }

# The number of times a client lost the brick so far, from its log.
disconnects() { cat "$(client_log a)" "$(client_log b)" 2>/dev/null | grep -c 'disconnected from'; }

machines_up() {
    private_folders && brick_disk && network && server && mount_machine a && mount_machine b
}

machines_down() {
    local machine pid
    # The clients first: any of them may hang.
    for pid in $(cat "$machines"/client-*.pid 2>/dev/null); do end_process "$pid"; done
    for machine in a b; do
        unmount_machine "$machine"
        unmount_folder "$machines/mnt-$machine" ""
        unmount_folder "$machines/mnt-$machine.1" ""
    done
    gluster_cli volume stop "$volume" force >/dev/null 2>&1
    # glusterd and the brick processes it started: their ids from their pid files.
    for pid in $(cat "$machines/glusterd.pid" $(find "$machines/run" "$machines/lib" -name "*.pid" 2>/dev/null) 2>/dev/null); do
        end_process "$pid"
    done
    sleep 0.2
    umount "$machines/brick" 2>/dev/null || umount -l "$machines/brick" 2>/dev/null
    for name in "${namespaces[@]}"; do ip netns delete "$name" 2>/dev/null; done
}
