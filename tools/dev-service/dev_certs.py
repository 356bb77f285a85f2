#!/usr/bin/env python3
"""Makes the development CA and the service's server certificate.

    dev_certs.py [--force] DIR

writes, when they are missing, DIR/ca.pem and DIR/ca.key (a CA that only the development and test
builds of the launcher trust, through RZ_SERVICE_CA_FILE) and DIR/server.pem and DIR/server.key (a
certificate for 127.0.0.1 and localhost signed by that CA). Existing files are kept, so the CA stays
the same between runs; --force makes new ones. Private keys are written with mode 0600. DIR must not
be inside a folder that is committed (the default of the service is the build tree).
"""

import argparse
import os
import secrets
import subprocess
import sys
import tempfile
from pathlib import Path

CA_DAYS = 3650
SERVER_DAYS = 825  # the longest validity TLS clients accept for a server certificate

_CONFIG = """\
[req]
distinguished_name = dn
prompt = no

[dn]
CN = RZ Quillmoth development CA

[ca_ext]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash

[server_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
"""


class CertError(Exception):
    pass


def _openssl(*args):
    try:
        done = subprocess.run(["openssl", *args], capture_output=True, text=True, check=False)
    except FileNotFoundError as e:
        raise CertError("the openssl command is not installed (scripts/setup installs it)") from e
    if done.returncode != 0:
        raise CertError("openssl %s failed: %s" % (args[0], done.stderr.strip()))


def _new_ec_key(path):
    # Created 0600 before openssl writes into it, so the key is never readable by others.
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.close(fd)
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", str(path))
    os.chmod(path, 0o600)


def paths(directory):
    d = Path(directory)
    return {
        "ca": d / "ca.pem",
        "ca_key": d / "ca.key",
        "cert": d / "server.pem",
        "key": d / "server.key",
    }


def ensure_certs(directory, force=False):
    """Makes the four files in directory unless they all exist; returns their paths."""
    p = paths(directory)
    if not force and all(f.is_file() for f in p.values()):
        return p
    Path(directory).mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix=".new-certs-", dir=directory) as tmp:
        tmp = Path(tmp)
        config = tmp / "openssl.cnf"
        config.write_text(_CONFIG)
        ca_key, ca, key, csr, cert = (tmp / n for n in ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
        _new_ec_key(ca_key)
        _openssl("req", "-x509", "-new", "-config", str(config), "-extensions", "ca_ext",
                 "-key", str(ca_key), "-days", str(CA_DAYS), "-sha256",
                 "-set_serial", "0x" + secrets.token_hex(16), "-out", str(ca))
        _new_ec_key(key)
        _openssl("req", "-new", "-config", str(config), "-key", str(key),
                 "-subj", "/CN=127.0.0.1", "-out", str(csr))
        _openssl("x509", "-req", "-in", str(csr), "-CA", str(ca), "-CAkey", str(ca_key),
                 "-set_serial", "0x" + secrets.token_hex(16), "-days", str(SERVER_DAYS), "-sha256",
                 "-extfile", str(config), "-extensions", "server_ext", "-out", str(cert))
        # Renamed into place last, the CA first only when all four exist: a half-made set is never used.
        for name, src in (("ca_key", ca_key), ("key", key), ("cert", cert), ("ca", ca)):
            os.replace(src, p[name])
    return p


def main(argv=None):
    parser = argparse.ArgumentParser(description="Make the development CA and server certificate.")
    parser.add_argument("directory", help="folder for ca.pem, ca.key, server.pem, server.key")
    parser.add_argument("--force", action="store_true", help="make new ones even if they exist")
    args = parser.parse_args(argv)
    try:
        p = ensure_certs(args.directory, force=args.force)
    except (CertError, OSError) as e:
        print("dev_certs: %s" % e, file=sys.stderr)
        return 1
    print("ca-file: %s" % p["ca"].resolve())
    return 0


if __name__ == "__main__":
    sys.exit(main())
