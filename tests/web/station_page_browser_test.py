#!/usr/bin/env python3
"""The station's page in a real browser: headless Chromium, driven by chromedriver over its
HTTP API, opens the page of `orvan-fwupdate update-all --watch --http` while simulated devices
are plugged in. Each tile must go from waiting to updating (with its phase and percentage) to
completed, and the device that refuses a Sub block to failed, saying where; a port named `<b>x`
shows that name as text. Screenshots of the page during the runs and after them are left in
--out. Every wait has a bound and says what it saw when it gives up.

  station_page_browser_test.py --build BUILD --out DIR [--devices N] [--screenshot FILE]
"""
import argparse
import base64
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

FAULT = "block-ack:nak:1000::KRU"  # the device refuses every block of its Sub section


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, seconds, seen=lambda: ""):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    fail("%s: not within %g s; saw: %s" % (what, seconds, seen()))


class Driver:
    """The few WebDriver commands the test needs."""

    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.session = None

    def call(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return json.loads(answer.read())["value"]

    def start(self, args):
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "goog:chromeOptions": {"binary": "/usr/bin/chromium", "args": args}}}}, timeout=60)
        self.session = "/session/" + value["sessionId"]

    def go(self, url):
        self.call("POST", self.session + "/url", {"url": url})

    def run(self, script):
        return self.call("POST", self.session + "/execute/sync", {"script": script, "args": []})

    def screenshot(self, path):
        png = base64.b64decode(self.call("GET", self.session + "/screenshot"))
        with open(path, "wb") as out:
            out.write(png)

    def resize(self, width, height):
        self.call("POST", self.session + "/window/rect", {"width": width, "height": height})

    def quit(self):
        if self.session:
            try:
                self.call("DELETE", self.session, timeout=10)
            except OSError:
                pass


# Each tile as the page shows it: port, state, the words on it.
TILES = """return Array.from(document.querySelectorAll('.tile')).map(t => ({
  port: t.querySelector('.port').textContent, state: t.dataset.state,
  text: t.querySelector('.state').textContent, why: t.querySelector('.why').textContent}));"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--devices", type=int, default=4)
    parser.add_argument("--screenshot", help="also keep the picture during the runs here")
    options = parser.parse_args()
    build = options.build
    for program in ("/usr/bin/chromium", shutil.which("chromedriver") or "chromedriver"):
        if not os.access(program, os.X_OK):
            fail("%s is missing: scripts/install-deps.sh core installs chromium and "
                 "chromium-driver" % program)
    os.makedirs(options.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="station-")
    children = []
    driver = None
    try:
        image = os.path.join(work, "fw.bin")
        subprocess.run([build + "/tools/orvan-fwimage", "sample", "-o", image, "--main-size",
                        "12000", "--sub-size", "8000", "--gps-size", "8000", "--sound-size",
                        "6000"], check=True, stdout=subprocess.DEVNULL)
        names = [os.path.join(work, "bench%d" % i) for i in range(options.devices)]
        names[1] = os.path.join(work, "<b>x")  # a port name that is markup
        failing = names[2]
        log = os.path.join(work, "runs.log")
        err = open(os.path.join(work, "tool.err"), "w+")
        tool = subprocess.Popen([build + "/cli/orvan-fwupdate", "update-all", image, "--watch",
                                 "--http", "0", "--log", log] +
                                sum([["--port", n] for n in names], []),
                                stdout=subprocess.DEVNULL, stderr=err)
        children.append(tool)

        def tool_err():
            err.seek(0)
            return err.read()

        url = wait_for("the tool's page line",
                       lambda: (re.search(r"the station's page: (http://\S+)", tool_err()) or
                                [None, None])[1], 20, tool_err)

        driver_port = free_port()
        chromedriver = subprocess.Popen(["chromedriver", "--port=%d" % driver_port],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(chromedriver)
        driver = Driver(driver_port)

        def driver_ready():
            try:
                return driver.call("GET", "/status", timeout=2)["ready"]
            except OSError:
                return False

        wait_for("chromedriver ready", driver_ready, 20)
        args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--window-size=1500,1000", "--user-data-dir=" + os.path.join(work, "profile")]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        driver.start(args)
        driver.go(url)

        tiles = lambda: driver.run(TILES)
        wait_for("a waiting tile per port",
                 lambda: len(tiles()) == len(names) and
                 all(t["state"] == "waiting" for t in tiles()), 20, lambda: tiles())

        for name in names:
            command = [build + "/sim/orvan-devsim", "--expect-image", image, "--pace",
                       "--link", name]
            if name == failing:
                command += ["--fault", FAULT]
            children.append(subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL))
            time.sleep(0.3)  # plugged in one after another, as at a bench

        seen = {name: ["waiting"] for name in names}
        texts = {name: set() for name in names}
        shot = False
        picture = not options.screenshot
        end = time.monotonic() + 120
        while True:
            now = tiles()
            for t in now:
                if t["state"] != seen[t["port"]][-1]:
                    seen[t["port"]].append(t["state"])
                texts[t["port"]].add(t["text"])
            updating = sum(t["state"] == "updating" for t in now)
            if not shot and updating >= max(2, len(names) // 2):
                driver.screenshot(os.path.join(options.out, "station-page-running.png"))
                shot = True
            # The picture for the reader: the refused device has failed, others still run.
            if not picture and updating >= 2 and any(t["state"] == "failed" for t in now):
                driver.screenshot(options.screenshot)
                picture = True
            if all(t["state"] in ("completed", "failed") for t in now):
                break
            if time.monotonic() > end:
                fail("every tile completed or failed: not within 120 s; saw %s" % seen)
            time.sleep(0.1)
        driver.screenshot(os.path.join(options.out, "station-page-done.png"))

        problems = []
        final_why = {t["port"]: t["why"] for t in tiles()}
        for name in names:
            last = "failed" if name == failing else "completed"
            if seen[name][0] != "waiting" or "updating" not in seen[name] or seen[name][-1] != last:
                problems.append("%s went %s, not waiting -> updating -> %s (%r)" %
                                (name, seen[name], last, final_why.get(name)))
            if not any(re.fullmatch(r"updating (Main|Sub|GPS|Sound data) \d+%", t)
                       for t in texts[name]):
                problems.append("%s never showed its phase and percentage: %s" %
                                (name, texts[name]))
        final = {t["port"]: t for t in tiles()}
        if "Sub" not in final[failing]["why"] or "refused" not in final[failing]["why"]:
            problems.append("the failed tile does not say where: %r" % final[failing]["why"])
        if names[1] not in final:
            problems.append("no tile shows the name %r as text: %s" % (names[1], list(final)))
        if driver.run("return document.querySelectorAll('#tiles b, #runs b').length") != 0:
            problems.append("a port's name became markup")
        rows = wait_for("a row per run",
                        lambda: driver.run("return document.querySelectorAll('#runs tr').length")
                        == len(names), 10,
                        lambda: driver.run("return document.getElementById('runs').innerText"))
        if not shot:
            problems.append("no moment with half the tiles updating to take a picture of")
        # On a phone: the tiles in one column, nothing wider than the screen.
        driver.resize(390, 844)
        wide = wait_for("the page laid out for a phone", lambda: driver.run(
            "return window.innerWidth < 500 ? [document.documentElement.scrollWidth,"
            " window.innerWidth] : null"), 10)
        if wide[0] > wide[1]:
            problems.append("on a phone the page is %d px wide in a %d px window" % tuple(wide))
        driver.screenshot(os.path.join(options.out, "station-page-phone.png"))
        if problems:
            fail("; ".join(problems))
        print("ok: %d tiles went %s; screenshots in %s" %
              (len(names), {n: "->".join(s) for n, s in seen.items()}, options.out))
    finally:
        if driver:
            driver.quit()
        for child in reversed(children):
            if child.poll() is None:
                child.send_signal(signal.SIGTERM)
        for child in children:
            try:
                child.wait(timeout=15)
            except subprocess.TimeoutExpired:
                child.kill()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
