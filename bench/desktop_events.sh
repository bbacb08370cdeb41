#!/usr/bin/env bash
# What the rest of a desktop does to Brisquet's clicks. Brisquet (the real
# Form1, offscreen) ticks at 120 bpm through a private sound server's null
# sink (bench/sound_server.sh, no keep-awake stream), beside a reference
# click train that paplay plays on the left channel only, through the same
# sink, all along. The sink's monitor is recorded; desktop_events.py finds
# Brisquet's clicks on the right channel, the reference's on the left less
# the right, and gives, for each event, each
# train's worst error against its own grid (a line through its clicks of
# the 2.5 s before the event), its largest gap, and clicks extra or missing,
# and how far the lights (when bench_metronome showed each beat) moved
# against their clicks.
# The events, 3 s apart from 6 s in:
#   play5 / rec5: pacat playing, parecord recording the monitor, 5 ms latency
#   play / rec:   the same at their default latency
#   -name: that one stops
#   stall0.3 / stall3: Brisquet held up with SIGSTOP, then SIGCONT
# Usage: bench/desktop_events.sh [sessions]   (default 1)
#   SERVER="pulseaudio pipewire"  the servers, in turn (default both)
#   RATES="44100 48000"           the null sink's rate (default both)
#   BINS="dir ..."                builds of bench_metronome to compare in one
#                                 run (default build-bench/bench); each one's
#                                 figures are labelled with the folder above it;
#                                 a folder holding brisquet.exe (the portable
#                                 folder of ./dev windows) is the Windows
#                                 program: it runs under Wine in a private Xvfb
#                                 with openbox and a fresh prefix, its window
#                                 typed into as a user would, through Wine's
#                                 PulseAudio driver into the same sink (it keeps
#                                 no report log, so its lights are not measured)
#   PATHS="native"                use_sound_path in sound_server.sh
#   LOAD=busy                     four busy loops at nice 0 all along
#   SERVER_RT=1                   PulseAudio's threads real-time (sound_server.sh)
#   RECORDER=parecord             through PipeWire too, record with parecord
#                                 (by default bench_graph_recorder records
#                                 there, and the clicks are judged on the
#                                 sink's own timeline: a cycle the graph
#                                 missed leaves no gap in parecord's recording)
# Needs pulseaudio-utils, sox, python3-numpy, and pulseaudio or pipewire,
# wireplumber and pipewire-pulse; for the Windows program also xvfb, openbox,
# xdotool, wine and wine64.
set -euo pipefail
cd "$(dirname "$0")/.."
sessions=${1:-1}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRISQUET_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench --parallel "$(nproc)" --target bench_metronome bench_click_onsets bench_graph_recorder >/dev/null
onsets_bin=$PWD/build-bench/bench/bench_click_onsets
graph_recorder=$PWD/build-bench/bench/bench_graph_recorder
bins=(${BINS:-$PWD/build-bench/bench})
events=(${EVENTS:-play5 rec5 -play5 -rec5 play rec -play -rec stall0.3 stall3})
work=$(mktemp -d)
export XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen KEEP_AWAKE=${KEEP_AWAKE:-0}
source bench/sound_server.sh
source bench/windows_program.sh
busy=() desktop=()
cleanup() {
    kill "${busy[@]}" 2>/dev/null || true
    [ ${#desktop[@]} = 0 ] || { wineserver -k 2>/dev/null || true; kill "${desktop[@]}" 2>/dev/null || true; }
    stop_sound_server
}
trap cleanup EXIT
if [ "${LOAD:-idle}" = busy ]; then
    for _ in 1 2 3 4; do (while :; do :; done) & busy+=($!); done
fi

for bin in "${bins[@]}"; do
    if [ -e "$bin/brisquet.exe" ] && [ ${#desktop[@]} = 0 ]; then
        export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=:67
        Xvfb :67 -screen 0 1024x768x24 -nolisten tcp & desktop+=($!)
        sleep 1
        openbox >/dev/null 2>&1 & desktop+=($!)
        wineboot -i >/dev/null 2>&1; wineserver -w
    fi
done

# Brisquet at 120 bpm: made ready (the Windows program: started, the tempo
# typed, the focus on Start), then started; sets metronome, its process.
ready() { # bin name
    [ -e "$1/brisquet.exe" ] || return 0
    local pid
    start_windows_program "$1/brisquet.exe" 120
    metronome=$pid
}
go() { # bin name
    if [ -e "$1/brisquet.exe" ]; then
        xdotool key space
    else
        REPORT_LOG=$2.reports "$1/bench_metronome" 120 "$length" > "$2.out" 2>&1 & metronome=$!
    fi
}
finish() { # bin
    if [ -e "$1/brisquet.exe" ]; then
        sleep 4; xdotool key space; sleep 0.5
        xdotool key --window "$window" alt+F4 2>/dev/null || true
        sleep 1; wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true
    else
        wait "$metronome" || true
    fi
}

length=$((6 + 3 * ${#events[@]} + 4))
"$onsets_bin" --train "$work/train.wav" 500 $((2 * length + 20))
sox "$work/train.wav" "$work/reference.wav" remix 1 0

session() { # bin label rate
    local bin=$1 label=$2 rate=$3 name=$work/$2
    local others=() starts=() t0 metronome window
    paplay --device=metro "$work/reference.wav" & local reference=$!
    sleep 1
    ready "$bin" "$name"
    if [ "$sound_server_kind" = pipewire ] && [ "${RECORDER:-graph}" = graph ]; then
        "$graph_recorder" metro "$name.wav" "$name.graph" & local rec=$!
    else
        parecord --latency-msec=20 --device=metro.monitor --file-format=wav --format=s16le \
            --rate=44100 --channels=2 "$name.wav" & local rec=$!
    fi
    sleep 0.5
    go "$bin" "$name"
    t0=$(date +%s.%N)
    : > "$name.events"
    sleep 6
    for event in "${events[@]}"; do
        # A stall is logged when Brisquet runs again.
        [[ $event == stall* ]] || echo "$(date +%s.%N) $event" >> "$name.events"
        case $event in
        play5) pacat --playback --device=metro --latency-msec=5 /dev/zero & others+=("play5 $!") ;;
        rec5) parecord --device=metro.monitor --latency-msec=5 --raw > /dev/null & others+=("rec5 $!") ;;
        play) pacat --playback --device=metro /dev/zero & others+=("play $!") ;;
        rec) parecord --device=metro.monitor --raw > /dev/null & others+=("rec $!") ;;
        -*) for other in "${others[@]}"; do
                [ "${other% *}" = "${event#-}" ] && kill "${other#* }" 2>/dev/null || true
            done ;;
        stall*) kill -STOP "$metronome"; sleep "${event#stall}"; kill -CONT "$metronome"
            echo "$(date +%s.%N) $event" >> "$name.events" ;;
        esac
        sleep 3
    done
    finish "$bin"
    sleep 0.5
    kill -INT "$rec"; wait "$rec" || true
    kill "$reference" 2>/dev/null || true; wait "$reference" 2>/dev/null || true
    /usr/bin/python3 bench/desktop_events.py "$name" "$t0" "$rate" "$label"
    grep -sE 'late starts' "$name.out" || true
}

for server in ${SERVER:-pulseaudio pipewire}; do
    for rate in ${RATES:-44100 48000}; do
        start_sound_server "$work/server" "$server"
        use_sink_rate "$rate"
        sleep 2
        for path in ${PATHS:-native}; do
            use_sound_path "$path"
            for round in $(seq "$sessions"); do
                for bin in "${bins[@]}"; do
                    label="$server-$rate-$path-$(basename "$(dirname "$bin")")-$round"
                    echo "== $label"
                    session "$bin" "$label" "$rate"
                done
            done
        done
        unset PIPEWIRE_REMOTE SDL_AUDIODRIVER
        stop_sound_server
        sleep 1
    done
done
echo "recordings: $work"
