#!/usr/bin/env python3
"""The router's console in a real browser: Chromium driven by Selenium against bus-router with the
real plug-in on it (projector-host + ProjectorBusiness).

    console_browser_test.py --bin BUILD/bin --artifacts DIR

A stand-in application plays a short exchange with the plug-in over the bus; the test then checks, in
the page, the rows, the pairing of each request with its answer, the diagram, a filter, the send form
(a ProjectorHwnd query and the plug-in's answer), a request left unanswered past its "Timeout", and that
what it saves is a log bus-log reads and a scenario bus-sim replays green. A plain HTTP client checks
that requests without the token, or with another Host than a loopback name, are refused. The page's
weight and the latency from a package on the bus to its row on the page (median) are printed and kept
in DIR with a screenshot."""

import argparse
import http.client
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

PLUGIN = "Business_ProjectorApp"
WAIT_S = 30


class BusApp:
    """One application on the bus: a tcp connection named by the "Sender" of its first package."""

    def __init__(self, address, name):
        host, port = address[len("tcp://"):].rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=WAIT_S)
        self.name = name
        self.buffer = b""
        self.counter = 0

    def send(self, package):
        data = json.dumps(package).encode()
        self.sock.sendall(b"\n" + str(len(data)).encode() + b"\n" + data)

    def request(self, receiver, req_type, body, wants=True, timeout=5):
        self.counter += 1
        package = {"MsgType": "Request", "ReqType": req_type, "Sender": self.name, "Receiver": receiver,
                   "SessionId": self.name + "-S", "Sequence": "%s-%d-%d" % (self.name, os.getpid(), self.counter),
                   "NeedResponse": wants, "Timeout": timeout if wants else 0, "Parameter": body}
        self.send(package)
        return package

    def next(self, timeout=WAIT_S):
        self.sock.settimeout(timeout)
        while True:
            if self.buffer.startswith(b"\n"):
                end = self.buffer.find(b"\n", 1)
                if end > 0:
                    length = int(self.buffer[1:end])
                    if len(self.buffer) >= end + 1 + length:
                        payload = self.buffer[end + 1:end + 1 + length]
                        self.buffer = self.buffer[end + 1 + length:]
                        return json.loads(payload)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError(self.name + ": the router closed the connection")
            self.buffer += chunk

    def answer_to(self, package, timeout=WAIT_S):
        while True:
            got = self.next(timeout)
            if got.get("MsgType") == "Response" and got.get("Sequence") == package["Sequence"]:
                return got

    def close(self):
        self.sock.close()


def wait(what, condition, timeout=WAIT_S):
    deadline = time.time() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.time() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def http_get(port, path, host):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.putrequest("GET", path, skip_host=True)
    connection.putheader("Host", host)
    connection.endheaders()
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response.status, body


def start_browser(work):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    options.add_argument("--headless=new")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox does not run as root
    options.add_argument("--user-data-dir=" + os.path.join(work, "profile"))
    options.add_argument("--disable-background-networking")
    options.add_argument("--disable-dev-shm-usage")
    options.add_argument("--window-size=1600,1100")
    options.add_experimental_option("prefs", {"download.default_directory": os.path.join(work, "downloads"),
                                              "download.prompt_for_download": False})
    return webdriver.Chrome(options=options, service=Service(executable_path="/usr/bin/chromedriver"))


def rows(driver):
    return driver.execute_script(
        "return busConsole.rows.map(r => ({id: r.id, kind: r.kind, msg: r.msg, action: r.action, seq: r.seq,"
        " from: r.from, shown: r.tr.style.display !== 'none', state: r.tr.dataset.state,"
        " answer: r.answerCell.textContent, shownAt: Number(r.tr.dataset.shownAt)}))")


def row_of(driver, seq):
    for row in rows(driver):
        if row["seq"] == seq and row["msg"] != "Response":
            return row
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="console-browser-")
    processes = []
    driver = None
    env = dict(os.environ, LOG4_LEVEL="warn")
    try:
        router = subprocess.Popen([os.path.join(args.bin, "bus-router"), "--listen", "tcp://127.0.0.1:0",
                                   "--console", "127.0.0.1:0", "--address-file", os.path.join(work, "bus.address")],
                                  stdout=subprocess.PIPE, text=True, env=env)
        processes.append(router)
        address = router.stdout.readline().strip()
        console_line = router.stdout.readline().strip()
        assert console_line.startswith("console http://127.0.0.1:"), console_line
        url = console_line.split(" ", 1)[1]
        parsed = urllib.parse.urlparse(url)
        port = parsed.port
        token = urllib.parse.parse_qs(parsed.query)["token"][0]
        with open(os.path.join(work, "bus.address")) as f:
            assert f.read().splitlines() == [address, console_line], "the address file names the console"

        # Refused without the token, with another token, and with a Host that is no loopback name.
        for path, host, expected in [("/", "127.0.0.1:%d" % port, 403),
                                     ("/?token=" + "0" * len(token), "127.0.0.1:%d" % port, 403),
                                     ("/events", "localhost:%d" % port, 403),
                                     ("/?token=" + token, "example.com", 403),
                                     ("/events?token=" + token, "example.com:%d" % port, 403),
                                     ("/?token=" + token, "127.0.0.1:%d" % port, 200)]:
            status, body = http_get(port, path, host)
            assert status == expected, "%s with Host %s: %d, not %d" % (path, host, status, expected)
        status, page = http_get(port, "/?token=" + token, "localhost:%d" % port)
        assert status == 200 and b"<script>" in page
        page_bytes = len(page)

        host = subprocess.Popen([os.path.join(args.bin, "projector-host"), "--router", address],
                                stdout=open(os.path.join(work, "host.log"), "w"), stderr=subprocess.STDOUT, env=env)
        processes.append(host)

        driver = start_browser(work)
        driver.get(url)
        wait("the live stream", lambda: driver.find_element(By.ID, "status").text.startswith("live"))

        # The exchange an application plays with the plug-in: its status query until the plug-in has
        # registered, an event, and a query with its answer.
        app = BusApp(address, "MeetingApp")
        hwnd = first_answer(app, time.time() + 60)
        activate = app.request(PLUGIN, "Event", {"Action": "Activate", "Parameter": {}}, wants=False)
        # The console sees the bus, not the plug-in's queue: the next step waits until the plug-in has
        # done what the event makes it do (its broadcast last), so that the saved log tells each
        # package with the request it belongs to.
        wait("what the plug-in does on Activate",
             lambda: any(r["from"] == PLUGIN and r["msg"] == "Ability" for r in rows(driver)))
        version = app.request(PLUGIN, "Query", {"ZarvoVersion": ""})
        app.answer_to(version)

        for package in (hwnd[0], activate, version):
            wait("the row of " + package["Sequence"], lambda: row_of(driver, package["Sequence"]))
        for package in (hwnd[0], version):
            row = wait("the answer beside " + package["Sequence"],
                       lambda: (row_of(driver, package["Sequence"]) or {}).get("state") == "answered"
                       and row_of(driver, package["Sequence"]))
            assert "Success" in row["answer"] and " ms " in row["answer"], row["answer"]
        assert row_of(driver, activate["Sequence"])["state"] == "", "an event that wants no answer waits for none"
        responses = [r for r in rows(driver) if r["msg"] == "Response" and r["seq"] == version["Sequence"]]
        assert len(responses) == 1 and responses[0]["from"] == PLUGIN
        # The diagram is drawn from what is shown, by the same code as bus-log's.
        image = driver.find_element(By.ID, "diagramImage")
        wait("the diagram", lambda: int(image.get_attribute("data-rows") or 0) == len(rows(driver)))
        svg = urllib.parse.unquote(image.get_attribute("src"))
        assert "<svg" in svg and PLUGIN in svg and "ZarvoVersion" in svg and "MeetingApp" in svg

        # A filter hides what it should, and the diagram follows it.
        driver.find_element(By.ID, "fAction").send_keys("ZarvoVersion")
        wait("the filter", lambda: all(r["shown"] == ("ZarvoVersion" in (r["action"] or "")) for r in rows(driver)))
        shown = [r for r in rows(driver) if r["shown"]]
        assert len(shown) == 1 and shown[0]["seq"] == version["Sequence"], shown
        wait("the diagram of the filtered rows", lambda: image.get_attribute("data-rows") == "1")
        driver.find_element(By.ID, "fAction").clear()
        driver.execute_script("document.getElementById('fAction').dispatchEvent(new Event('input'))")
        wait("every row again", lambda: all(r["shown"] for r in rows(driver)))

        # The send form: the ProjectorHwnd query from its template, and the plug-in's answer under it.
        Select(driver.find_element(By.ID, "template")).select_by_value("Query:ProjectorHwnd")
        driver.find_element(By.ID, "sendParameter").clear()
        driver.find_element(By.ID, "sendParameter").send_keys("{not json")
        driver.find_element(By.ID, "sendButton").click()
        assert driver.find_element(By.ID, "paramError").text, "a parameter that is no JSON is not sent"
        driver.find_element(By.ID, "sendParameter").clear()
        driver.find_element(By.ID, "sendParameter").send_keys("{}")
        driver.find_element(By.ID, "sendButton").click()
        answer = wait("the plug-in's answer under the form",
                      lambda: "answer #" in driver.find_element(By.ID, "sendAnswer").text
                      and driver.find_element(By.ID, "sendAnswer").text)
        assert '"ProjectorHwnd"' in answer and '"Receiver": "BusConsole"' in answer, answer
        sent_seq = driver.find_element(By.ID, "sendAnswer").get_attribute("data-seq")
        assert row_of(driver, sent_seq)["from"] == "BusConsole"

        # A request nobody answers within its "Timeout" shows as timed out.
        silent = BusApp(address, "SilentApp")
        silent.send({"MsgType": "Request", "ReqType": "Event", "Sender": "SilentApp", "Receiver": "MeetingApp",
                     "SessionId": "s", "Sequence": "silent-hello", "NeedResponse": False, "Timeout": 0,
                     "Parameter": {"Action": "Hello"}})
        wait("SilentApp on the bus", lambda: row_of(driver, "silent-hello"))
        ignored = app.request("SilentApp", "Query", {"Anything": ""}, wants=True, timeout=1)
        wait("the unanswered request", lambda: row_of(driver, ignored["Sequence"]))
        row = wait("the time-out", lambda: (row_of(driver, ignored["Sequence"]) or {}).get("state") == "timedout"
                   and row_of(driver, ignored["Sequence"]))
        assert "timed out" in row["answer"], row
        driver.find_element(By.ID, "fErrors").click()
        wait("errors only", lambda: not row_of(driver, version["Sequence"])["shown"])
        errors = [r for r in rows(driver) if r["shown"]]
        assert ignored["Sequence"] in [r["seq"] for r in errors], errors
        assert all(r["state"] == "timedout" or r["kind"] in ("unrouted", "malformed") for r in errors), errors
        driver.find_element(By.ID, "fErrors").click()

        wait("the diagram of every row", lambda: int(image.get_attribute("data-rows") or 0) == len(rows(driver)))
        driver.save_screenshot(os.path.join(args.artifacts, "console.png"))

        # The latency from a package on the bus to its row on the page.
        latencies = []
        for i in range(30):
            sent_at = time.time() * 1000.0
            package = app.request(PLUGIN, "Event", {"Action": "LatencyProbe%d" % i, "Parameter": {}}, wants=False)
            row = wait("the probe's row", lambda: row_of(driver, package["Sequence"]))
            latencies.append(row["shownAt"] - sent_at)
        latency = statistics.median(latencies)


        # Saved as a log bus-log reads, and as a scenario bus-sim replays green.
        driver.find_element(By.ID, "saveLog").click()
        log = wait("the saved log", lambda: driver.execute_script("return busConsole.saved.log"))
        log_path = os.path.join(args.artifacts, "bus-console.log")
        with open(log_path, "w") as f:
            f.write(log)
        timeline = subprocess.run([os.path.join(args.bin, "bus-log"), "--no-color", log_path],
                                  capture_output=True, text=True, env=env, timeout=60)
        assert timeline.returncode == 0, timeline.stderr
        assert "ProjectorHwnd" in timeline.stdout and "ZarvoVersion" in timeline.stdout, timeline.stdout
        driver.find_element(By.ID, "saveScenario").click()
        scenario = wait("the saved scenario", lambda: driver.execute_script("return busConsole.saved.scenario"))
        scenario_path = os.path.join(args.artifacts, "bus-console.json")
        with open(scenario_path, "w") as f:
            f.write(scenario)
        steps = json.loads(scenario)["steps"]
        assert any("ProjectorHwnd" in json.dumps(s) for s in steps), "the scenario replays the query"
        replay = subprocess.run([os.path.join(args.bin, "bus-sim"), "--no-color", scenario_path],
                                capture_output=True, text=True, env=env, timeout=300)
        assert replay.returncode == 0, replay.stdout + replay.stderr

        with open(os.path.join(args.artifacts, "console-figures.txt"), "w") as f:
            f.write("page bytes %d\nlatency median ms %.1f\n" % (page_bytes, latency))
        print("console: page %d bytes; package on the bus to its row on the page: median %.1f ms (%d packages)"
              % (page_bytes, latency, len(latencies)))
        app.close()
        silent.close()
        print("console browser test: passed")
        return 0
    finally:
        if driver is not None:
            driver.quit()
        for process in reversed(processes):
            process.terminate()
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(work, ignore_errors=True)


def first_answer(app, deadline):
    """The first ProjectorHwnd query the plug-in answers: the router drops a package for a name no
    connection holds yet, so the query is asked again each second until the plug-in has registered."""
    while time.time() < deadline:
        asked = app.request(PLUGIN, "Query", {"ProjectorHwnd": ""})
        try:
            return asked, app.answer_to(asked, timeout=1)
        except socket.timeout:
            continue
    raise AssertionError("the plug-in did not answer within 60 s")


if __name__ == "__main__":
    sys.exit(main())
