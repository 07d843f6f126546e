#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Writes alarm.wav, the window's alarm sound: two short rising tones, 16-bit mono at 22050 Hz,
# each faded in and out so that it does not click. Run by hand; the result is committed.
import math
import struct
import sys
import wave

RATE = 22050


def tone(frequency, seconds, volume=0.5, fade=0.01):
    n = int(RATE * seconds)
    edge = int(RATE * fade)
    out = []
    for i in range(n):
        gain = min(1.0, i / edge, (n - 1 - i) / edge)
        out.append(volume * gain * math.sin(2 * math.pi * frequency * i / RATE))
    return out


def silence(seconds):
    return [0.0] * int(RATE * seconds)


samples = tone(880, 0.12) + silence(0.05) + tone(1320, 0.16)
path = sys.argv[1] if len(sys.argv) > 1 else "alarm.wav"
with wave.open(path, "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(RATE)
    w.writeframes(b"".join(struct.pack("<h", int(s * 32767)) for s in samples))
