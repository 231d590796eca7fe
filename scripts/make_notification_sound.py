#!/usr/bin/env python3
"""Writes resources/assets/notification2.wav: the short two-note chime that
ends a reply (22.05 kHz, 16-bit mono, about 0.35 s). Run it again only to
change the sound; the file is committed."""
import math
import os
import struct
import wave

RATE = 22050
NOTES = [(880.0, 0.0), (1318.5, 0.11)]  # A5, then E6 110 ms later
LENGTH = 0.36
VOLUME = 0.28


def sample(t):
    value = 0.0
    for freq, start in NOTES:
        if t < start:
            continue
        u = t - start
        attack = min(1.0, u / 0.006)
        decay = math.exp(-u * 11.0)
        # a soft second partial gives the tone a bell-like colour
        value += attack * decay * (math.sin(2 * math.pi * freq * u) + 0.25 * math.sin(4 * math.pi * freq * u))
    return value


def main():
    frames = [sample(i / RATE) for i in range(int(RATE * LENGTH))]
    peak = max(abs(v) for v in frames) or 1.0
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.path.join(root, "resources", "assets", "notification2.wav")
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", int(32767 * VOLUME * v / peak)) for v in frames))


if __name__ == "__main__":
    main()
