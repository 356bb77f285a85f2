"""Imported by app.py, so that a test can see that no byte code lands beside it."""
import os


def write(path, text):
    temporary = path + ".tmp"
    with open(temporary, "w") as out:
        out.write(text)
    os.replace(temporary, path)
