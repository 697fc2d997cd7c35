#!/usr/bin/env bash
# Synthesises Quenby's sound effects with sox: MakeSounds.sh <sox> <output folder>.
# Loops (.raw) are headerless signed 16-bit mono samples at 44100 Hz in the host's byte
# order, as the looping player reads them; one-shot sounds are AIFF. sox -R makes the
# noise repeatable, so every build writes the same bytes.
set -euo pipefail
sox=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d "$out/work.XXXXXX")
trap 'rm -rf "$work"' EXIT

new() { "$sox" -R -n -r 44100 -c 1 -b 16 -e signed-integer "$@"; }
join() { "$sox" -R "$@"; }
raw() { "$sox" -R "$1" -t raw -r 44100 -c 1 -b 16 -e signed-integer "$2" "${@:3}"; }
aiff() { "$sox" -R "$1" -t aiff -r 44100 -c 1 -b 16 -e signed-integer "$2" "${@:3}"; }

# A turning diskette: one revolution at 300 rpm. The hum's 50 and 100 Hz and the 5 Hz
# swell of the rubbing jacket fit the loop in whole periods, so it joins without a click.
new "$work/rotation.wav" synth 0.2 brownnoise synth 0.2 sine mix 100 synth 0.2 sine mix 50 \
    lowpass 900 synth 0.2 sine amod 5 vol 0.5
raw "$work/rotation.wav" "$out/Disk Rotation.raw"

# The head banging against its stop. A boot steps down slower than the 18001-cycle limit
# that tells a recalibration after an I/O error; each pass of a loop stands for as many
# bumps as the drive counts per pass (4 and 8).
new "$work/bump.wav" synth 0.005 whitenoise bandpass 1800 1q fade t 0 0.005 0.004 pad 0 0.015
raw "$work/bump.wav" "$out/Boot.raw" repeat 3
new "$work/fastbump.wav" synth 0.004 whitenoise bandpass 2200 1q fade t 0 0.004 0.003 pad 0 0.008
raw "$work/fastbump.wav" "$out/I-O Error.raw" repeat 7

# A dot-matrix print head: needle strikes at 600 Hz over noise, swelling twice per loop.
new "$work/printer.wav" synth 0.25 square 600 synth 0.25 whitenoise mix bandpass 2500 2q \
    synth 0.25 sine amod 8 vol 0.3
raw "$work/printer.wav" "$out/Matrix Printer.raw"

# A diskette sliding in, then the lid's thunk.
new "$work/slide.wav" synth 0.25 pinknoise bandpass 1200 1.5q fade q 0.15 0.25 0.05 vol 0.4
new "$work/thunk.wav" synth 0.1 sine 90 synth 0.1 brownnoise mix fade t 0 0.1 0.09 vol 0.8
join "$work/slide.wav" "$work/thunk.wav" "$work/insertion.wav"
aiff "$work/insertion.wav" "$out/Disk Insertion.aiff"

# The lid's click, then the diskette sliding out.
new "$work/click.wav" synth 0.02 whitenoise bandpass 3000 1q fade t 0 0.02 0.018 vol 0.7
new "$work/slideout.wav" synth 0.25 pinknoise bandpass 1000 1.5q fade q 0.02 0.25 0.2 vol 0.4
join "$work/click.wav" "$work/slideout.wav" "$work/removal.wav"
aiff "$work/removal.wav" "$out/Disk Removal.aiff"

# The head's stepper motor seeking: a buzz of steps, long enough to cover a long seek (the
# drive stops it once the head rests).
new "$work/arm.wav" synth 0.8 square 80 synth 0.8 whitenoise mix lowpass 1500 \
    synth 0.8 sine amod 12 vol 0.25
aiff "$work/arm.wav" "$out/Move arm.aiff"

# Pops of the configuration sheet opening and closing: a quick rising or falling chirp.
new "$work/popon.wav" synth 0.12 sine 300:900 fade t 0 0.12 0.1 vol 0.6
aiff "$work/popon.wav" "$out/PopOn2.aiff"
new "$work/popoff.wav" synth 0.12 sine 900:300 fade t 0 0.12 0.1 vol 0.6
aiff "$work/popoff.wav" "$out/PopOff2.aiff"
