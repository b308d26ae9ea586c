# Sourced by the scripts that run the plug-in in a private, headless PipeWire, after they set
# `build` to the build tree: a private runtime folder ($run, removed at exit), the
# environment that keeps the user's daemon and configuration out and finds the build tree's
# bundle, `groups` (process groups that stop() ends at exit, each waited on for two seconds),
# show_logs, WirePlumber's configuration without device monitors, so a run never touches
# a real sound card, the daemon every run starts (daemon_conf, start_daemon) and the client
# configuration every filter-chain process runs with (client_conf).
run=$(mktemp -d)
chmod 700 "$run"
export XDG_RUNTIME_DIR=$run XDG_CONFIG_HOME=$run/config LV2_PATH=$build/lib/lv2
export PIPEWIRE_RUNTIME_DIR=$run
unset PIPEWIRE_REMOTE DBUS_SESSION_BUS_ADDRESS
groups=()
stop() {
  for group in "${groups[@]}"; do kill -TERM -- "-$group" 2>/dev/null || true; done
  for group in "${groups[@]}"; do
    for _ in $(seq 20); do kill -0 -- "-$group" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$group" 2>/dev/null || true
  done
  rm -rf "$run"
}
trap stop EXIT
show_logs() { for log in "$run"/*.log; do echo "-- $(basename "$log")" >&2; tail -n 15 "$log" >&2; done; }

mkdir -p "$run/config/wireplumber/main.lua.d" "$run/config/wireplumber/bluetooth.lua.d"
printf '%s\n' 'alsa_monitor.enabled = false' 'v4l2_monitor.enabled = false' 'libcamera_monitor.enabled = false' \
  >"$run/config/wireplumber/main.lua.d/60-no-devices.lua"
echo 'bluez_monitor.enabled = false' >"$run/config/wireplumber/bluetooth.lua.d/60-no-devices.lua"

# Real-time scheduling for the daemon's and every client's data thread, as a desktop session
# has it (module-rt: SCHED_FIFO where the process may have it, else left as it is).
rt_args="nice.level = -11 rt.prio = 88 rt.time.soft = -1 rt.time.hard = -1"

# daemon_conf RATE QUANTUM [MODULE...]: the daemon's configuration, at one rate and quantum,
# driven by a dummy driver, with a six-channel null sink (six_channel_card) and the modules
# clients need, real-time scheduling, and any MODULE given (the profiler) besides. Without
# the access module no client is let in.
daemon_conf() {
  local rate=$1 quantum=$2 module extra=
  shift 2
  for module in "$@"; do extra="$extra
    { name = $module }"; done
  cat <<CONF
context.properties = {
    support.dbus = false
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = $rate
    default.clock.allowed-rates = [ $rate ]
    default.clock.quantum = $quantum
    default.clock.min-quantum = $quantum
    default.clock.max-quantum = $quantum
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { $rt_args } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }$extra
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-access args = { } }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver
               node.group = pipewire.dummy priority.driver = 20000 } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = six_channel_card
               media.class = Audio/Sink audio.position = [ FL FR FC LFE RL RR ]
               node.group = pipewire.dummy } }
]
CONF
}

# start_daemon CONF: the daemon of CONF in a process group of its own, logging to
# $run/daemon.log; false when its socket does not appear within ten seconds.
start_daemon() {
  setsid pipewire -c "$1" >"$run/daemon.log" 2>&1 &
  groups+=($!)
  for _ in $(seq 100); do [ -S "$run/pipewire-0" ] && return 0; sleep 0.1; done
  return 1
}

# client_conf MODULES: a client process's configuration (real-time scheduling, the native
# protocol, the client-node and adapter modules), with MODULES (filter-chain module entries)
# besides; run it with `pipewire -c`.
client_conf() {
  cat <<CONF
context.properties = { support.dbus = false }
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { $rt_args } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
$1
]
CONF
}
