#!/usr/bin/env python3
"""Writes the JSON document that bench/json_load and bench/json_dump read
(about 5 MB: records of nested objects and arrays, strings with escapes and
non-ASCII text, integers and floats), the same bytes every time, and prints
the variable that names it: KEZ_BENCH_JSON=PATH.
"""
import json, os, tempfile

PATH = os.path.join(tempfile.gettempdir(), "kez-bench-document.json")
SIZE = 5_000_000

WORDS = ["alpha", "beta", "gamma", "Zürich", "naïve", "café", "日本語", "Ελληνικά", "😀",
         "tab\there", "line\nbreak", 'say "hi"', "back\\slash", "ctrl\u0001", "plain"]


def document():
    state = 12345

    def rand(n):  # a fixed linear congruential sequence: the same document on every system
        nonlocal state
        state = (state * 1103515245 + 12345) % 2**31
        return state % n

    records, size, n = [], 0, 0
    while size < SIZE:
        n += 1
        text = " ".join(WORDS[rand(len(WORDS))] for _ in range(3 + rand(6)))
        record = {
            "id": n,
            "name": f"user {n}",
            "active": rand(2) == 1,
            "score": rand(100000) / 64,
            "ratio": -rand(1000) * 1e-3,
            "parent": None if rand(3) else n - 1,
            "tags": [WORDS[rand(len(WORDS))] for _ in range(rand(4))],
            "text": text,
            "address": {"city": WORDS[rand(len(WORDS))], "zip": f"{rand(100000):05}",
                        "geo": {"lat": rand(180000) / 1000 - 90, "lng": rand(360000) / 1000 - 180}},
            "history": [{"at": 1600000000 + rand(10**8), "event": WORDS[rand(len(WORDS))]}
                        for _ in range(rand(3))],
        }
        records.append(record)
        size += len(json.dumps(record, ensure_ascii=False).encode()) + 2
    return json.dumps({"version": 1, "records": records}, ensure_ascii=False)


def main():
    text = document().encode()
    if not os.path.exists(PATH) or open(PATH, "rb").read() != text:
        with open(PATH + ".tmp", "wb") as f:
            f.write(text)
        os.replace(PATH + ".tmp", PATH)
    print(f"KEZ_BENCH_JSON={PATH}")


main()
