"""Runs every benchmark in bench/ (files named bench_*.py), in one process."""

import importlib
import os
import pathlib
import sys

import korvane._testhooks as hooks

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here))
print(f"korvane pool threads: {hooks.pool_threads()} (KORVANE_NUM_THREADS={os.environ.get('KORVANE_NUM_THREADS', 'unset')})")
selected = sys.argv[1:]
for path in sorted(here.glob("bench_*.py")):
    if selected and not any(s in path.stem for s in selected):
        continue
    importlib.import_module(path.stem).main()
