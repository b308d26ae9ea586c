# Sourced by the scripts that run the plug-in in a private, headless PipeWire, after they set
# `build` to the build tree: a private runtime folder ($run, removed at exit), the
# environment that keeps the user's daemon and configuration out and finds the build tree's
# bundle, `groups` (process groups that stop() ends at exit, each waited on for two seconds),
# show_logs, and WirePlumber's configuration without device monitors, so a run never touches
# a real sound card.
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
