# Decodes the JSON document of bench/json_document.data.py (5 MB of nested
# objects, escapes and non-ASCII text) with the json module, three times.
import json, os

with open(os.environ["KEZ_BENCH_JSON"], encoding="utf-8") as f:
    text = f.read()
for _ in range(3):
    data = json.loads(text)
print(len(data["records"]))
