"""Writes a seed corpus: one file per seed, named by its key."""

import os


def write(directory, seeds):
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds.items():
        if isinstance(data, str):
            data = data.encode()
        with open(os.path.join(directory, name), "wb") as seed:
            seed.write(data)
