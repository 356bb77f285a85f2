#!/bin/sh
# A non-Python entry: the runner must make it executable and run it directly.
exec python3 app/main.py "$@"
