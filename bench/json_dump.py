# Encodes the value of the JSON document of bench/json_document.data.py
# (5 MB of nested objects, escapes and non-ASCII text) with the json module,
# three times, after decoding it once: compact and with the text as it is,
# as to-json writes.
import json, os

with open(os.environ["KEZ_BENCH_JSON"], encoding="utf-8") as f:
    data = json.loads(f.read())
for _ in range(3):
    text = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
print(len(text))
