#!/usr/bin/env python3
"""Reads the local controls sample of a running program as an outside tool does.

  local_controls_reader.py <process id> <seconds>

Finds the block "/QOVA_Kelvane_LocalControls_<pid>" (POSIX shared memory lives
under /dev/shm; waits up to 60 s for it), reads it with the sequence rule
(sequence, copy, sequence again; only an even, unchanged value counts) for the
given time and until it has seen three samples (at most 60 s on a slow
machine), and checks the magic, schema 1 and that generation and
presentations grow. Prints one line per accepted new sample and exits 0 when
all holds, 1 otherwise.
"""
import json
import mmap
import os
import struct
import sys
import time

BLOCK_BYTES = 2064


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def read_once(view):
    """The sample when the read was whole, else None."""
    (before,) = struct.unpack_from("<Q", view, 0)
    copy = bytes(view[:BLOCK_BYTES])
    (after,) = struct.unpack_from("<Q", view, 0)
    if before % 2 or before != after:
        return None
    length, magic = struct.unpack_from("<I4s", copy, 8)
    return before, length, magic, copy[16:16 + length], copy[16 + length] if length < 2048 else None


def main():
    pid, seconds = int(sys.argv[1]), float(sys.argv[2])
    path = f"/dev/shm/QOVA_Kelvane_LocalControls_{pid}"
    for _ in range(1200):
        if os.path.exists(path):
            break
        time.sleep(0.05)
    else:
        fail(f"no block at {path}")
    mode = os.stat(path).st_mode & 0o777
    if mode != 0o600:
        fail(f"the block's mode is {mode:o}, expected 600")
    with open(path, "rb") as f:
        view = mmap.mmap(f.fileno(), BLOCK_BYTES, prot=mmap.PROT_READ)
    samples = []
    last_sequence = -1
    start = time.monotonic()
    while True:
        elapsed = time.monotonic() - start
        if elapsed >= 60 or (elapsed >= seconds and len(samples) >= 3):
            break
        got = read_once(view)
        if got is None:
            continue
        sequence, length, magic, text, zero = got
        if sequence == 0 or sequence == last_sequence:
            time.sleep(0.01)
            continue
        last_sequence = sequence
        if magic != b"LCW1":
            fail(f"magic {magic!r}")
        if zero != 0:
            fail("the text is not zero-terminated")
        sample = json.loads(text.decode("ascii"))
        if sample.get("schema") != 1:
            fail(f"schema {sample.get('schema')}")
        print(f"sequence={sequence} generation={sample['generation']} presentations={sample['presentations']} "
              f"valid={sample['valid']} yaw_total={sample['yaw_total']}")
        samples.append(sample)
    if len(samples) < 3:
        fail(f"{len(samples)} samples in {time.monotonic() - start:.1f} s")
    for earlier, later in zip(samples, samples[1:]):
        if later["generation"] <= earlier["generation"]:
            fail("the generation did not grow")
        if later["presentations"] <= earlier["presentations"]:
            fail("the presentations did not grow")
        if later["ns"] - earlier["ns"] < 1000000000:
            fail("two samples less than a second apart")
    print(f"{len(samples)} samples")


if __name__ == "__main__":
    main()
