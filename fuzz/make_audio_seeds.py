#!/usr/bin/env python3
"""Writes the audio input fuzzer's seed corpus, fuzz/corpus/audio_input/: a short stereo signal
in every container the command reads, written by libsndfile (through ctypes), with tags where
the container holds them; and the forms written to pipes by writers that cannot go back to fill
in their headers (ffmpeg's WAV, CAF and Wave64, sox's WAV and AIFF, libsndfile's CAF and
Wave64), plus headers that promise more than follows, and headers that a file and a pipe once
read apart (a JUNK chunk, two data chunks, an RF64 data size of 1, a cut AU, an AIFF whose COMM
and SSND disagree, an AIFC sound chunk of 7 bytes, a chunk after a Wave64's audio, CAF data
chunks without their edit count, a header followed by zeros), and headers longer than the
reader's block (a 70 kB JUNK chunk, 9000 small chunks). Inputs the fuzzer found are kept
beside them as they are: wav_list_overrun (a LIST chunk libsndfile went round forever on),
w64_chunk_past_limit, aiff_comm_past_end, aiff_comm_kept_limit and rf64_fmt_past_end (a chunk
whose size reaches past the header limit, what a header may keep or the input, once refused in
other words through a pipe), w64_placeholder_header_after (ffmpeg's Wave64 size with what looked
like libsndfile's final header after the audio, once cut off it only as a file), rf64_without_ds64 (a stream's unknown size once shown as
0xFFFFFFFF, which sent the decoder to a ds64 chunk it lacks), wav_unpadded_fmt_before_junk (a chunk
without its pad byte, once found again differently in a pipe's copy), au_offset_within_fields (an AU whose data
offset lies within its fields, once given two lengths), caf_free_to_the_limit (a chunk ending
just past the header limit), caf_short_desc (a desc chunk whose fields ran into the chunks
after it, read otherwise in a pipe's copy), wav_short_fmt_past_end (a fmt chunk both too short for its
fields and past the input's end), flac_lost_sync (FLAC damage libFLAC
reports only when the length is known). Run it after changing what the reader understands:
python3 fuzz/make_audio_seeds.py"""

import ctypes
import math
import os
import struct
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus", "audio_input")

sndfile = ctypes.CDLL("libsndfile.so.1")

# From sndfile.h.
WAV, AIFF, AU, W64, WAVEX, CAF, FLAC, OGG, RF64, MPEG = (0x010000, 0x020000, 0x030000, 0x0B0000, 0x130000,
                                                       0x180000, 0x170000, 0x200000, 0x220000, 0x230000)
PCM_U8, PCM_16, PCM_24, FLOAT, DOUBLE, ULAW, IMA_ADPCM, VORBIS, OPUS, MP3 = (0x0005, 0x0002, 0x0003, 0x0006, 0x0007,
                                                                           0x0010, 0x0012, 0x0060, 0x0064, 0x0082)
STR_TITLE, STR_ARTIST, STR_TRACKNUMBER = 0x01, 0x04, 0x09
SFM_WRITE = 0x20
FRAMES = 64


class SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


sndfile.sf_open.restype = ctypes.c_void_p
sndfile.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(SfInfo)]
sndfile.sf_writef_double.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double), ctypes.c_int64]
sndfile.sf_set_string.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p]
sndfile.sf_close.argtypes = [ctypes.c_void_p]


def written(format_code, channels=2, rate=44100, tags=True):
    """The bytes libsndfile writes for FRAMES frames of a sine in `format_code`."""
    with tempfile.TemporaryDirectory() as folder:
        name = os.path.join(folder, "seed").encode()
        info = SfInfo(0, rate, channels, format_code, 0, 0)
        handle = sndfile.sf_open(name, SFM_WRITE, ctypes.byref(info))
        assert handle, hex(format_code)
        if tags:
            for kind, text in ((STR_TITLE, b"Seed"), (STR_ARTIST, b"Fuzz"), (STR_TRACKNUMBER, b"3")):
                sndfile.sf_set_string(handle, kind, text)
        values = (ctypes.c_double * (FRAMES * channels))(
            *[0.5 * math.sin(0.3 * i + c) for i in range(FRAMES) for c in range(channels)])
        assert sndfile.sf_writef_double(handle, values, FRAMES) == FRAMES
        sndfile.sf_close(handle)
        with open(name, "rb") as made:
            return bytearray(made.read())


def write(name, data):
    os.makedirs(CORPUS, exist_ok=True)
    with open(os.path.join(CORPUS, name), "wb") as out:
        out.write(bytes(data))


def flac_with_comments(data, comments):
    """A FLAC file with a Vorbis comment block of `comments` after its STREAMINFO."""
    vendor = b"seed"
    body = struct.pack("<I", len(vendor)) + vendor + struct.pack("<I", len(comments))
    for comment in comments:
        body += struct.pack("<I", len(comment)) + comment
    last = data[4] & 0x80
    head = bytearray(data[:42])
    head[4] &= 0x7F
    block = bytes([4 | last]) + len(body).to_bytes(3, "big") + body
    return head + block + data[42:]


def main():
    plain = {
        "wav_pcm16": WAV | PCM_16, "wav_pcm24_mono": (WAV | PCM_24, 1), "wav_float": WAV | FLOAT,
        "wav_u8": WAV | PCM_U8, "wav_ima_adpcm": WAV | IMA_ADPCM, "wavex_double": WAVEX | DOUBLE,
        "rf64_pcm16": RF64 | PCM_16, "w64_pcm24": W64 | PCM_24, "aiff_pcm16": AIFF | PCM_16,
        "caf_float": CAF | FLOAT, "au_ulaw": AU | ULAW, "flac_pcm16": FLAC | PCM_16,
        "ogg_vorbis": OGG | VORBIS, "ogg_opus": (OGG | OPUS, 2, 48000), "mp3": MPEG | MP3,
    }
    for name, form in plain.items():
        form = form if isinstance(form, tuple) else (form,)
        write(name, written(*form))

    flac = written(FLAC | PCM_16, tags=False)
    write("flac_comments", flac_with_comments(flac, [b"ALBUMARTIST=Various", b"COMPOSER=Someone", b"ISRC=X1"]))

    wav = written(WAV | PCM_16, tags=False)
    data = wav.index(b"data")
    ffmpeg_wav = bytearray(wav)
    ffmpeg_wav[4:8] = ffmpeg_wav[data + 4:data + 8] = b"\xff\xff\xff\xff"
    write("wav_ffmpeg_pipe", ffmpeg_wav)
    sox_wav = bytearray(wav)
    sox_wav[data + 4:data + 8] = struct.pack("<I", 0x7FFFF000)
    write("wav_sox_pipe", sox_wav)
    write("wav_header_only", wav[:data + 8])
    track = b"LIST" + struct.pack("<I", 14) + b"INFO" + b"IPRT" + struct.pack("<I", 2) + b"7\0"
    write("wav_ffmpeg_track", wav[:data] + track + wav[data:])

    caf = written(CAF | PCM_16, tags=False)
    data = caf.index(b"data")
    audio = data + 16
    ffmpeg_caf = bytearray(caf)
    ffmpeg_caf[data + 4:data + 12] = b"\xff" * 8
    write("caf_ffmpeg_pipe", ffmpeg_caf)
    empty = bytearray(caf[:audio])
    empty[data + 4:data + 12] = struct.pack(">q", 4)
    write("caf_libsndfile_pipe", empty + empty + caf[audio:] + caf[:audio])
    write("caf_header_only", caf[:audio])

    aiff = written(AIFF | PCM_16, tags=False)
    comm, ssnd = aiff.index(b"COMM"), aiff.index(b"SSND")
    sox_aiff = bytearray(aiff)
    sox_aiff[comm + 10:comm + 14] = struct.pack(">I", 0x7F000000 // 4)
    sox_aiff[ssnd + 4:ssnd + 8] = struct.pack(">I", 0x7F000008)
    write("aiff_sox_pipe", sox_aiff)

    w64 = written(W64 | PCM_16, tags=False)
    size_at = w64.index(b"data") + 16
    ffmpeg_w64 = bytearray(w64)
    ffmpeg_w64[size_at:size_at + 8] = struct.pack("<Q", 2**63 - 1)
    write("w64_ffmpeg_pipe", ffmpeg_w64)
    header = bytearray(w64[:size_at + 8])
    header[size_at:size_at + 8] = struct.pack("<Q", 23)
    write("w64_libsndfile_pipe", header + header + w64[size_at + 8:] + w64[:size_at + 8])

    # Headers read one way from a file and another through a pipe before one reading decided both.
    def chunk(tag, body, pad=True):
        return tag + struct.pack("<I", len(body)) + body + (b"\0" if pad and len(body) % 2 else b"")

    fmt = chunk(b"fmt ", struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16))
    samples = bytes(wav[data_offset(wav):])

    def riff(magic, *chunks):
        body = b"WAVE" + b"".join(chunks)
        return magic + struct.pack("<I", len(body) if magic == b"RIFF" else 0xFFFFFFFF) + body

    write("wav_junk", riff(b"RIFF", fmt, chunk(b"JUNK", bytes(2048)), chunk(b"data", samples)))
    write("wav_two_data", riff(b"RIFF", fmt, chunk(b"data", samples), chunk(b"data", b"\x7f" * 200)))
    write("wav_unpadded", riff(b"RIFF", fmt, chunk(b"abcd", b"\1\1\1", pad=False), chunk(b"data", samples)))
    write("wav_zeros", riff(b"RIFF", fmt) + bytes(4096))
    ds64 = chunk(b"ds64", struct.pack("<QQQI", 0, 1, 0, 0))
    write("rf64_data_size_1", riff(b"RF64", ds64, fmt) + b"data" + struct.pack("<I", 0xFFFFFFFF) + samples[:48])
    au = written(AU | PCM_16, tags=False)
    write("au_cut", au[:len(au) // 2])
    comm, ssnd = aiff.index(b"COMM"), aiff.index(b"SSND")
    empty_ssnd = bytearray(aiff)
    empty_ssnd[ssnd + 4:ssnd + 8] = struct.pack(">I", 8)
    write("aiff_empty_ssnd", empty_ssnd)
    seven = bytearray(written(AIFF | PCM_16, tags=False))
    seven[seven.index(b"SSND") + 4:seven.index(b"SSND") + 8] = struct.pack(">I", 7)
    write("aiff_ssnd_7", seven)
    w64_junk = bytes.fromhex("6A756E6BF3ACD3118CD100C04F8EDB8A") + struct.pack("<Q", 24 + 224) + b"\x7f" * 224
    after = bytearray(w64 + w64_junk)
    after[16:24] = struct.pack("<Q", len(after))
    write("w64_chunk_after_audio", after)
    no_edit = bytearray(caf[:data + 12])
    no_edit[data + 4:data + 12] = struct.pack(">q", 0)
    write("caf_no_edit_count", no_edit + caf[data + 16:])
    write("caf_repeated_at_end", empty + caf[:data + 12])
    # Headers past the reader's block of 64 KiB: a long JUNK chunk before the tags, and thousands
    # of small chunks passed over one after the other.
    tags = chunk(b"LIST", b"INFOINAM" + struct.pack("<I", 5) + b"Seed\0\0")
    write("wav_junk_70k", riff(b"RIFF", fmt, chunk(b"JUNK", bytes(70000)), tags, chunk(b"data", samples)))
    write("wav_many_chunks", riff(b"RIFF", fmt, *[chunk(b"abcd", bytes(i % 7)) for i in range(9000)],
                                  chunk(b"data", samples)))


def data_offset(wav):
    """Where the samples of a WAV libsndfile wrote begin."""
    return wav.index(b"data") + 8


def cover_art_seeds():
    """Cover art: a FLAC file with a PICTURE block, an MP3 behind an ID3v2.3 tag with an APIC
    frame, an ID3v2.4 one before a FLAC stream, each with a small made-up image."""
    image = bytes((i * 37) & 0xFF for i in range(64))
    mime, description = b"image/png", b"Front"
    picture = (struct.pack(">II", 3, len(mime)) + mime + struct.pack(">I", len(description)) + description +
               struct.pack(">IIIII", 8, 8, 24, 0, len(image)) + image)
    flac = written(FLAC | PCM_16, tags=False)
    last = flac[4] & 0x80
    head = bytearray(flac[:42])
    head[4] &= 0x7F
    write("flac_picture", head + bytes([6 | last]) + len(picture).to_bytes(3, "big") + picture + flac[42:])

    def id3(version, frames):
        size = len(frames)
        return b"ID3" + bytes([version, 0, 0]) + bytes((size >> shift) & 0x7F for shift in (21, 14, 7, 0)) + frames

    apic = b"\x00" + mime + b"\x00\x03" + description + b"\x00" + image
    v23 = b"APIC" + struct.pack(">I", len(apic)) + b"\x00\x00" + apic
    write("mp3_id3_apic", id3(3, v23) + written(MPEG | MP3, tags=False))
    utf16 = b"\x01" + mime + b"\x00\x04" + b"\xff\xfe" + "Rück".encode("utf-16-le") + b"\x00\x00" + image
    size = len(utf16)
    v24 = b"APIC" + bytes((size >> shift) & 0x7F for shift in (21, 14, 7, 0)) + b"\x00\x00" + utf16
    write("flac_id3_apic", id3(4, v24) + flac)


if __name__ == "__main__":
    main()
    cover_art_seeds()
