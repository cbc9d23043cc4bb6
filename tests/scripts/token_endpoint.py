#!/usr/bin/python3
"""A provider-shaped OAuth 2.0 endpoint on 127.0.0.1 for scripts/test-units.

The provider's side over HTTPS with the test CA's server certificate, as
Microsoft's identity platform shapes it: POST /devicecode (RFC 8628,
approved at once) and POST /token for the device code and refresh token
grants (each refresh rotates the refresh token and needs "scope"). The
introspection side (RFC 7662) over plain HTTP for Dovecot's oauth2 passdb
in its "get" mode: GET /introspect?token=T names the user of every access
token issued, and calls any other token inactive.

  token_endpoint.py CERT KEY USER SECRETS_FILE

Prints "https PORT http PORT" once both listen; appends every secret it
hands out (codes, tokens) to SECRETS_FILE, one a line, so that a test can
look for them where they must not be. Ends on SIGTERM or after 10
minutes.
"""

import http.server
import json
import secrets
import signal
import ssl
import sys
import threading
import urllib.parse

LIFETIME_SECONDS = 600
# Below tessaline-token's 5 minutes of margin: every bare call refreshes.
EXPIRES_IN = 120


class Provider:
    def __init__(self, user, secrets_file):
        self.user = user
        self.secrets_file = secrets_file
        self.lock = threading.Lock()
        self.device_codes = set()
        self.refresh_tokens = set()
        self.access_tokens = set()

    def secret(self, kind):
        value = f"{kind}-{secrets.token_hex(16)}"
        with open(self.secrets_file, "a", encoding="ascii") as out:
            out.write(value + "\n")
        return value

    def device_code(self):
        with self.lock:
            code = self.secret("device")
            self.device_codes.add(code)
        return 200, {
            "device_code": code,
            "user_code": "ABCD-EFGH",
            "verification_uri": "https://127.0.0.1/devicelogin",
            "expires_in": 600,
            "interval": 0,
            "message": "To sign in, enter the code ABCD-EFGH.",
        }

    def token(self, form):
        grant = form.get("grant_type", "")
        with self.lock:
            if grant == "urn:ietf:params:oauth:grant-type:device_code":
                if form.get("device_code") not in self.device_codes:
                    return 400, {"error": "invalid_grant"}
                self.device_codes.discard(form["device_code"])
            elif grant == "refresh_token":
                if (form.get("refresh_token") not in self.refresh_tokens or
                        not form.get("scope")):
                    return 400, {"error": "invalid_grant"}
                self.refresh_tokens.discard(form["refresh_token"])
            else:
                return 400, {"error": "unsupported_grant_type"}
            access = self.secret("access")
            refresh = self.secret("refresh")
            self.access_tokens.add(access)
            self.refresh_tokens.add(refresh)
        return 200, {
            "token_type": "Bearer",
            "access_token": access,
            "refresh_token": refresh,
            "expires_in": EXPIRES_IN,
            "scope": form.get("scope", ""),
        }

    def introspect(self, token):
        with self.lock:
            if token in self.access_tokens:
                return 200, {"active": True, "email": self.user}
        return 200, {"active": False}


def handler_for(provider):
    class Handler(http.server.BaseHTTPRequestHandler):
        timeout = 10

        def answer(self, status, body):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            length = min(int(self.headers.get("Content-Length", "0")), 65536)
            form = dict(urllib.parse.parse_qsl(
                self.rfile.read(length).decode("utf-8", "replace")))
            if self.path == "/devicecode":
                self.answer(*provider.device_code())
            elif self.path == "/token":
                self.answer(*provider.token(form))
            else:
                self.answer(404, {"error": "not_found"})

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            if url.path != "/introspect":
                self.answer(404, {"error": "not_found"})
                return
            token = urllib.parse.parse_qs(url.query).get("token", [""])[0]
            self.answer(*provider.introspect(token))

        def log_message(self, *args):
            pass

    return Handler


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: token_endpoint.py CERT KEY USER SECRETS_FILE")
    cert, key, user, secrets_file = sys.argv[1:]
    handler = handler_for(Provider(user, secrets_file))
    https = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    https.socket = context.wrap_socket(https.socket, server_side=True)
    plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    for server in (https, plain):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"https {https.server_address[1]} http {plain.server_address[1]}",
          flush=True)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    done.wait(LIFETIME_SECONDS)


if __name__ == "__main__":
    main()
