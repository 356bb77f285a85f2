#!/usr/bin/env python3
"""RZ Quillmoth workspace (sample): the entry the launcher starts.

    app.py [--port N] [--data-dir DIR] [--busy N]

Serves on 127.0.0.1. The port defaults to the one in sample-app.json beside this file (written when the
package is made, equal to the manifest's health port); --port 0 takes any free port. The data folder is
--data-dir, else the environment variable RZ_APP_DATA_DIR that the launcher sets.
"""

import sys

# The version directory is checked file by file against its manifest; nothing may be written into it.
sys.dont_write_bytecode = True

from workspace.server import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
