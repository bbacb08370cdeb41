# The Windows program under Wine, started as a user starts it. Sourced by
# the bench scripts that run it, in the X display and Wine prefix they set up.
#   start_windows_program EXE TEMPO: starts EXE, types TEMPO and moves the
#       focus to the Start/Stop button (space presses it); sets window (its
#       X window) and pid (its process)
start_windows_program() {
    env -u QT_QPA_PLATFORM wine "$1" >/dev/null 2>&1 &
    window=$(xdotool search --sync --onlyvisible --name '^Brisquet$' | head -1)
    pid=$(pgrep -n -f 'brisquet\.exe')
    sleep 1
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
    xdotool type --delay 50 "$2" # start-up selects the tempo box's text, so typing replaces it
    xdotool key Tab
}
