#!/usr/bin/env python3
"""Prints the tags of one audio file as JSON, read with mutagen: an independent reader that
checks what the engine's TagLib-based writers put into the file."""

import base64
import json
import sys

import mutagen
from mutagen.flac import FLAC, Picture
from mutagen.id3 import ID3
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
from mutagen.oggopus import OggOpus
from mutagen.oggvorbis import OggVorbis
from mutagen.wave import WAVE


def id3_frames(tags):
    frames = []
    for frame in tags.values():
        entry = {"id": frame.FrameID}
        if hasattr(frame, "encoding"):
            entry["encoding"] = int(frame.encoding)
        if frame.FrameID == "TXXX":
            entry.update(desc=frame.desc, text=[str(t) for t in frame.text])
        elif frame.FrameID == "COMM":
            entry.update(lang=frame.lang, desc=frame.desc, text=[str(t) for t in frame.text])
        elif frame.FrameID == "POPM":
            entry.update(email=frame.email, rating=frame.rating, count=getattr(frame, "count", None))
        elif frame.FrameID == "APIC":
            entry.update(mime=frame.mime, type=int(frame.type), desc=frame.desc,
                         size=len(frame.data))
        elif frame.FrameID == "GEOB":
            entry.update(desc=frame.desc, mime=frame.mime, filename=frame.filename,
                         data=frame.data.hex())
        elif frame.FrameID.startswith("T"):
            entry["text"] = [str(t) for t in frame.text]
        frames.append(entry)
    return {"version": list(tags.version), "frames": frames}


def id3v1(path):
    with open(path, "rb") as f:
        f.seek(0, 2)
        if f.tell() < 128:
            return None
        f.seek(-128, 2)
        block = f.read(128)
    if not block.startswith(b"TAG"):
        return None
    field = lambda a, b: block[a:b].split(b"\0")[0].decode("latin-1").rstrip()
    return {"title": field(3, 33), "artist": field(33, 63), "comment": field(97, 125)}


def mp4_items(tags):
    items = {}
    for key, values in tags.items():
        out = []
        for v in values:
            if isinstance(v, MP4Cover):
                out.append({"cover": int(v.imageformat), "size": len(v)})
            elif isinstance(v, MP4FreeForm):
                out.append({"format": int(v.dataformat), "text": bytes(v).decode("utf-8")})
            else:
                out.append(v)
        items[key] = out
    return items


def picture_info(p):
    return {"type": int(p.type), "mime": p.mime, "size": len(p.data)}


def vorbis(tags):
    comments = {}
    pictures = []
    for key, value in list(tags):  # (field, value) pairs in file order
        if key.lower() == "metadata_block_picture":
            pictures.append(picture_info(Picture(base64.b64decode(value))))
        else:
            comments.setdefault(key.upper(), []).append(value)
    return comments, pictures


def main(path):
    with open(path, "rb") as f:
        head = f.read(4)
    out = {"head": head.decode("latin-1")}
    audio = mutagen.File(path)
    if isinstance(audio, MP4):
        out["kind"] = "mp4"
        out["items"] = mp4_items(audio.tags or {})
    elif isinstance(audio, FLAC):
        out["kind"] = "flac"
        out["comments"], _ = vorbis(audio.tags or {})
        out["pictures"] = [picture_info(p) for p in audio.pictures]
    elif isinstance(audio, (OggVorbis, OggOpus)):
        out["kind"] = "ogg"
        out["comments"], out["pictures"] = vorbis(audio.tags or {})
    elif isinstance(audio, WAVE):
        out["kind"] = "wav"
        out["id3"] = id3_frames(audio.tags) if audio.tags is not None else None
    else:
        out["kind"] = "mp3"
        try:
            out["id3"] = id3_frames(ID3(path))
        except mutagen.id3.ID3NoHeaderError:
            out["id3"] = None
        out["v1"] = id3v1(path)
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1])
