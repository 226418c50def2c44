"""A stand-in for the cloud API's login: answers POST /api/TokenAuth/Authenticate with success
true or false, in the order given (the last answer repeats), and counts the logins.

  cloud_standin.py ADDRESS PORT ANSWERS     (ANSWERS: comma-separated true/false)
Prints "listening" once ready and "login N" for each login.
"""
import http.server
import json
import sys

address, port, answers = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(",")
logins = 0


class Login(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global logins
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path != "/api/TokenAuth/Authenticate":
            self.send_error(404)
            return
        success = answers[min(logins, len(answers) - 1)] == "true"
        logins += 1
        print("login %d" % logins, flush=True)
        body = json.dumps({"result": {"accessToken": "tok.en%d" % logins}, "success": success,
                           "error": None}, separators=(",", ":")).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer((address, port), Login)
print("listening", flush=True)
server.serve_forever()
