#!/usr/bin/env python3
"""Recognises the fragments of a DJ mix with the Shazam client package.

Prints "<n> fragmenten" first, then one JSON object per fragment (ok false on a miss or a
failed call). Variants of a fragment are tried only after the plain fragment missed.
"""

import argparse
import asyncio
import json
import sys

SAMPLE_RATE = 44100


def parse_args(argv):
    p = argparse.ArgumentParser()
    p.add_argument("audio")
    p.add_argument("--ffmpeg", default="ffmpeg")
    p.add_argument("--duration", type=float, required=True)
    p.add_argument("--step", type=float, default=30.0)
    p.add_argument("--window", type=float, default=12.0)
    p.add_argument("--start", type=float, default=0.0)
    p.add_argument("--end", type=float, default=None)
    p.add_argument("--concurrency", type=int, default=2)
    p.add_argument("--variants", default="")
    return p.parse_args(argv)


def fragment_starts(start, end, step):
    starts = []
    t = start
    while t < end - 1e-6:
        starts.append(round(t, 3))
        t += step
    return starts


def variant_filter(name):
    """ffmpeg filter and how much source audio one output second needs."""
    if name == "hp150":
        return "highpass=f=150", 1.0
    if name.startswith("r"):
        rate = float(name[1:])
        # Tempo and pitch together, as a pitch fader plays it back.
        return f"asetrate={SAMPLE_RATE * rate:.0f},aresample={SAMPLE_RATE}", rate
    raise ValueError(f"unknown variant {name}")


async def cut(ffmpeg, audio, t, window, variant):
    filters, source_per_second = ["aresample=%d" % SAMPLE_RATE], 1.0
    if variant:
        extra, source_per_second = variant_filter(variant)
        filters.append(extra)
    args = [ffmpeg, "-v", "quiet", "-nostdin", "-ss", f"{t:.3f}",
            "-t", f"{window * source_per_second:.3f}", "-i", audio, "-vn",
            "-af", ",".join(filters), "-ac", "1", "-ar", "16000", "-f", "wav", "pipe:1"]
    proc = await asyncio.create_subprocess_exec(
        *args, stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.DEVNULL)
    data, _ = await proc.communicate()
    return data if proc.returncode == 0 and len(data) > 44 else None


def hit_from_answer(t, answer):
    """The hit record of one service answer; ok false when it names no song."""
    track = (answer or {}).get("track") or {}
    matches = (answer or {}).get("matches") or []
    if not track.get("key") or not matches:
        return {"t": t, "ok": False}
    hit = {"t": t, "ok": True, "key": str(track["key"]),
           "title": track.get("title"), "artist": track.get("subtitle")}
    offset = matches[0].get("offset")
    if isinstance(offset, (int, float)):
        hit["offset"] = float(offset)
    if track.get("isrc"):
        hit["isrc"] = track["isrc"]
    cover = (track.get("images") or {}).get("coverart")
    if cover:
        hit["cover"] = cover
    names = {"Album": "album", "Label": "label", "Released": "year"}
    for section in track.get("sections") or []:
        for meta in section.get("metadata") or []:
            field = names.get(meta.get("title"))
            if field and meta.get("text"):
                hit[field] = meta["text"]
    return {k: v for k, v in hit.items() if v is not None}


class Recognizer:
    """The one place that knows the client package's call shape."""

    def __init__(self):
        from shazamio import Shazam
        self.shazam = Shazam()

    async def __call__(self, wav):
        call = getattr(self.shazam, "recognize", None) or self.shazam.recognize_song
        return await call(wav)


async def recognise(recognizer, wav):
    if wav is None:
        return None
    try:
        return await recognizer(wav)
    except Exception as e:  # a failed call is a miss, never the end of the scan
        print(f"herkenning mislukt: {type(e).__name__}", flush=True)
        return None


async def scan(args):
    recognizer = Recognizer()
    end = args.duration if args.end is None else min(args.end, args.duration)
    starts = fragment_starts(args.start, end, args.step)
    variants = [v for v in args.variants.split(",") if v.strip()]
    print(f"{len(starts)} fragmenten", flush=True)
    gate = asyncio.Semaphore(max(1, args.concurrency))

    async def one(t):
        async with gate:
            window = min(args.window, max(0.0, args.duration - t))
            hit = hit_from_answer(t, await recognise(
                recognizer, await cut(args.ffmpeg, args.audio, t, window, None)))
            for name in variants:
                if hit["ok"]:
                    break
                hit = hit_from_answer(t, await recognise(
                    recognizer, await cut(args.ffmpeg, args.audio, t, window, name)))
                if hit["ok"]:
                    hit["variant"] = name
            print(json.dumps(hit, ensure_ascii=False), flush=True)

    await asyncio.gather(*(one(t) for t in starts))


def main(argv):
    args = parse_args(argv)
    try:
        import shazamio  # noqa: F401
    except ImportError:
        print("shazamio ontbreekt in deze omgeving.", flush=True)
        return 2
    asyncio.run(scan(args))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
