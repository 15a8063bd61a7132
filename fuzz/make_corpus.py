#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (corpus/<target>/seed-*) from the bus scenarios of
sim/scenarios: the event and query requests the simulated applications send to the plug-in, the
answers of the platform's status, the raw bad input of the scenarios, and the registration, framed and
written as the bus writes them (compact JSON, members in byte order, non-ASCII as \\u escapes).
Run it again after a scenario changes; findings of the fuzzers are kept beside the seeds under other
names (finding-*)."""

import glob
import hashlib
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PLUGIN = "Business_ProjectorApp"


def wire(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True, ensure_ascii=True)


def frame(payload):
    data = payload.encode("latin-1") if isinstance(payload, str) else payload
    return b"\n" + str(len(data)).encode() + b"\n" + data


def request(n, sender, req_type, parameter, need_response=True):
    package = {"MsgType": "Request", "ReqType": req_type, "Sender": sender, "Receiver": PLUGIN,
               "Sequence": "SEQ%06d" % (100001 + n), "SessionId": "%s%06d" % (sender, 100001 + n),
               "NeedResponse": need_response, "Timeout": 5 if need_response else 0}
    if parameter is not None:
        package["Parameter"] = parameter
    return wire(package)


def sender_of(app):
    """The bus name a simulated application sends from: its business name, or its own name where the
    business name is the plug-in's."""
    name = app if app.startswith("Business_") else "Business_" + app
    return app if name == PLUGIN else name


def main():
    payloads = []    # requests to the plug-in
    answers = []     # "Parameter" objects the other applications answer with
    raw = []         # bad input of the scenarios
    n = 0
    for path in sorted(glob.glob(os.path.join(ROOT, "sim", "scenarios", "*.json"))):
        scenario = json.load(open(path))
        for app in scenario.get("apps", {}).values():
            if "status" in app:
                answers.append(app["status"])
        for step in scenario.get("steps", []):
            n += 1
            sender = sender_of(step.get("from", "Platform"))
            if "event" in step:
                body = {"Action": step["event"]}
                if "parameter" in step:
                    body["Parameter"] = step["parameter"]
                payloads.append(request(n, sender, "Event", body, step.get("needResponse", True)))
            if "query" in step:
                payloads.append(request(n, sender, "Query", step["query"]))
            if "raw" in step:
                raw.append(step["raw"].encode("utf-8"))
            for value in step.get("replies", {}).values() if isinstance(step.get("replies"), dict) else []:
                if isinstance(value, dict):
                    answers.append(value)
    registration = wire({"MsgType": "Request", "Receiver": "Platform", "ReqType": "RegTrace",
                         "Sender": PLUGIN, "Sequence": "SEQ123456", "SessionId": PLUGIN + "654321",
                         "Timeout": 5})
    ability = request(0, "Business_Platform", "Ability",
                      {"Actions": {PLUGIN: {"State": "Show"}, "ToolbarApp": {"State": "Hide"}}})
    response = wire({"MsgType": "Response", "ReqType": "Query", "Sender": "Business_Platform", "Receiver": PLUGIN,
                     "Sequence": "SEQ999999", "Result": "Success", "Parameter": answers[0] if answers else {}})
    payloads += [ability, response, registration]

    corpora = {"framing": [], "package": [], "dispatch": [], "json_to_lua": [], "route_scan": []}
    for p in payloads:
        corpora["package"].append(p.encode())
        corpora["route_scan"].append(p.encode())
        corpora["json_to_lua"].append(p.encode())
    # The reading rules the router's scanner must follow as the parse does.
    corpora["route_scan"] += [
        b' /* c */ {"Sender" : "A" /* c */ , // c\n "Receiver":"B"}\r\n',
        b'{"Sender"/**/:"A"}', b'{"Sender":"A"} trailing {', b'{"Sender":"A","P":[1,2,],}',
        b'{"Sender":"A","P":[/**/]}', b'{"Sender":"A","Sender":"B","Receiver":5,"Receiver":"C"}',
        b'{"Send\\u0065r":"A","Re\\u0063eiver":"B","Sender\\u0000":"C"}',
        b'{"Sender":"A\\u00e4\\ud83d\\ude00\\/\\"\\\\\\b\\f\\n\\r\\t\\ud800\\u0041\\udc00"}',
        b'{"Sender":"\\q"}', b'{"Sender":"\\ud800xxxxxx"}', b'\xef\xbb\xbf{"Sender":"A"}\x00junk',
        b"'/ c\n{\"Sender\":\"A\"}", b'{"Sender":"A" /**/ x "Receiver":"B"}',
        b'{"T":+1,"U":-,"V":007,"W":1.,"X":1e-999,"Y":123456789012345678901234567890,"Sender":"A"}',
        b'{"T":1e999}', b'{"T":-Infinity}', b'{"Sender":null,"Receiver":{"Sender":"X"}}',
        b'{"Sender":"A","P":' + b'[' * 999 + b']' * 999 + b'}',
    ]
    for a in answers:
        corpora["json_to_lua"].append(wire(a).encode())
    for i, p in enumerate(payloads):
        answer = answers[i % len(answers)] if answers else {}
        corpora["dispatch"].append(p.encode() + b"\n" + wire(answer).encode())
        corpora["dispatch"].append(p.encode())
    # Streams: chunk sizes first (a count byte, then the sizes), then frames of several requests,
    # with the scenarios' raw bytes between some of them.
    for i in range(0, len(payloads), 3):
        stream = b"".join(frame(p) for p in payloads[i:i + 3])
        corpora["framing"].append(bytes([2, 7, 200]) + stream)
        corpora["framing"].append(bytes([0, 255]) + stream)
    for i, r in enumerate(raw):
        corpora["framing"].append(bytes([1, 3, 1]) + r + frame(payloads[i % len(payloads)]))
    corpora["framing"].append(bytes([0, 0]) + b"\n0\n" + frame(payloads[0]) + b"\n12345678\n" + frame(payloads[1]))
    corpora["framing"].append(bytes([0, 210]) + frame("x" * 12000))

    for name, inputs in corpora.items():
        directory = os.path.join(HERE, "corpus", name)
        os.makedirs(directory, exist_ok=True)
        for old in glob.glob(os.path.join(directory, "seed-*")):
            os.remove(old)
        for data in inputs:
            digest = hashlib.sha1(data).hexdigest()[:16]
            with open(os.path.join(directory, "seed-" + digest), "wb") as out:
                out.write(data)
        print("%s: %d seeds" % (name, len(set(inputs))))


if __name__ == "__main__":
    main()
