# shellcheck shell=bash
# The client window's desktop in the demo's client host, sourced by scripts/demo: a display (the user's
# X server when it answers from the client host, else an Xvfb of the demo's own), a private D-Bus session
# with gnome-keyring for the client's secure store, the keyboard (xdotool) and window pictures.
#
# Everything runs in the client host, so the namespace's end ends it too. Uses in_client, netns_track and
# netns_remove_on_exit of the demo, and sets DEMO_DISPLAY, DEMO_BUS and DEMO_WINDOW.

# desktop_display <work folder> <headless>: the display the window goes to. The user's only when it
# answers from inside the client host (a TCP display such as ssh's is on another loopback there) and
# --headless was not given; xdotool speaks X11, so a Wayland session is used through its X server.
desktop_display() {
  local work=$1 headless=$2 _
  DEMO_XVFB=
  if [[ -z $headless && -n ${DISPLAY:-} ]] && in_client env DISPLAY="$DISPLAY" xdotool getdisplaygeometry >/dev/null 2>&1; then
    DEMO_DISPLAY=$DISPLAY
    return
  fi
  if [[ -z $headless ]]; then
    if [[ -n ${DISPLAY:-} ]]; then
      echo "DISPLAY=$DISPLAY does not answer from the client host (as root it needs XAUTHORITY): using Xvfb"
    elif [[ -n ${WAYLAND_DISPLAY:-} ]]; then
      echo "WAYLAND_DISPLAY without an X server (xdotool drives X11 windows only): using Xvfb"
    else
      echo "no display: using Xvfb"
    fi
  fi
  in_client Xvfb -displayfd 3 -screen 0 460x840x24 -nolisten tcp 3>"$work/xvfb.display" \
    >"$work/xvfb.log" 2>&1 &
  netns_track $!
  for _ in $(seq 100); do
    [[ -s $work/xvfb.display ]] && break
    sleep 0.05
  done
  local number
  number=$(tr -dc 0-9 <"$work/xvfb.display")
  [[ -n $number ]] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; return 1; }
  DEMO_DISPLAY=:$number
  DEMO_XVFB=1
}

# desktop_keyring <work folder>: a session bus of its own (no service files, so nothing else can take
# the secret service's name by activation) with gnome-keyring-daemon on it, its login keyring unlocked
# with an empty password.
desktop_keyring() {
  local work=$1 _
  mkdir -p "$work/bus" "$work/runtime" "$work/home"
  chmod 700 "$work/runtime"
  cat >"$work/bus.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
XML
  in_client dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=3 \
    3>"$work/bus.address" >"$work/bus.log" 2>&1 &
  netns_track $!
  for _ in $(seq 100); do
    [[ -s $work/bus.address ]] && break
    sleep 0.05
  done
  DEMO_BUS=$(head -1 "$work/bus.address")
  [[ -n $DEMO_BUS ]] || { echo "dbus-daemon printed no address: $(cat "$work/bus.log")" >&2; return 1; }
  in_client env HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/runtime" \
    DBUS_SESSION_BUS_ADDRESS="$DEMO_BUS" \
    sh -c "printf '\\n' | exec gnome-keyring-daemon --foreground --unlock --components=secrets" \
    >"$work/keyring.log" 2>&1 &
  netns_track $!
  # Ready once the login keyring answers, not merely once the name is taken.
  for _ in $(seq 200); do
    in_client env DBUS_SESSION_BUS_ADDRESS="$DEMO_BUS" dbus-send --session --print-reply \
      --dest=org.freedesktop.secrets /org/freedesktop/secrets/aliases/default \
      org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Label 2>/dev/null |
      grep -q variant && return 0
    sleep 0.05
  done
  echo "gnome-keyring-daemon did not open the login keyring: $(cat "$work/keyring.log")" >&2
  return 1
}

# desktop_env <work folder>: the environment of a program on the demo's desktop, one NAME=value a word:
# a home of the demo's own, so nothing of the user's settings, keyring or data folders is touched.
desktop_env() {
  local work=$1
  printf '%s\n' PATH="$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
    XDG_RUNTIME_DIR="$work/runtime" DBUS_SESSION_BUS_ADDRESS="$DEMO_BUS" DISPLAY="$DEMO_DISPLAY" \
    LANG="${LANG:-C.UTF-8}" QT_QPA_PLATFORM=xcb
  [[ -z ${XAUTHORITY:-} || -n $DEMO_XVFB ]] || echo XAUTHORITY="$XAUTHORITY"
  # Xvfb has no GPU; the software renderer draws the same pictures the UI tests do.
  [[ -z $DEMO_XVFB ]] || echo QT_QUICK_BACKEND=software
}

# xdo <xdotool arguments>: on the demo's display, bounded in time, as a window manager may never grant
# the focus --sync waits for.
xdo() { in_client env DISPLAY="$DEMO_DISPLAY" ${XAUTHORITY:+XAUTHORITY="$XAUTHORITY"} timeout 10 xdotool "$@"; }

# desktop_find_window <title> <seconds>: the window's id in DEMO_WINDOW once it is mapped, with the
# keyboard's focus.
desktop_find_window() {
  local _
  for _ in $(seq $(($2 * 5))); do
    DEMO_WINDOW=$(xdo search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
    [[ -n $DEMO_WINDOW ]] && break
    sleep 0.2
  done
  [[ -n $DEMO_WINDOW ]] || return 1
  xdo windowactivate --sync "$DEMO_WINDOW" 2>/dev/null || xdo windowfocus --sync "$DEMO_WINDOW"
}

# desktop_keys <key>...: key presses to the window; desktop_type <text>: typed into it.
desktop_keys() { xdo windowfocus --sync "$DEMO_WINDOW" key --delay 80 "$@"; }
desktop_type() { xdo windowfocus --sync "$DEMO_WINDOW" type --delay 60 "$1"; }

# desktop_picture <file.png>: the window as it is on the screen.
desktop_picture() {
  in_client env DISPLAY="$DEMO_DISPLAY" ${XAUTHORITY:+XAUTHORITY="$XAUTHORITY"} \
    xwd -silent -id "$DEMO_WINDOW" | xwdtopnm 2>/dev/null | pnmtopng >"$1" 2>/dev/null
}
