#pragma once

// The fuzz targets of the bus client. Each takes one input and checks what must hold for every input;
// a broken rule aborts with a line on standard error, which libFuzzer (and the corpus replay) reports.
// The libFuzzer programs (FuzzMain.cpp) and the corpus replay of the test suite (ReplayTest.cpp) call
// the same functions.

#include <cstddef>
#include <cstdint>

namespace BrisvelFuzz {

// The stream framing: the input's first bytes choose the sizes of the chunks in which the rest arrives.
int FuzzFraming(const uint8_t* data, size_t size);
// Package parsing followed by every getter, the writers and a write-parse-write round trip.
int FuzzPackage(const uint8_t* data, size_t size);
// One received payload dispatched through the whole projector plug-in on an in-memory channel whose far
// end answers every request the plug-in sends at once. The input is the payload, optionally followed
// by a line feed and the JSON "Parameter" of every answer.
int FuzzDispatch(const uint8_t* data, size_t size);
// JSON-to-Lua conversion of a parsed document, handed to a script function as an object and a context.
int FuzzJsonToLua(const uint8_t* data, size_t size);
// The router's routing scan against the full parse of the same text.
int FuzzRouteScan(const uint8_t* data, size_t size);

// A plug-in's log read back as bus-log reads it: records, exchange, timeline, diagram, scenario.
int FuzzLogRecords(const uint8_t* data, size_t size);

// Ends the process when `condition` is false (the input broke a rule).
void Check(bool condition, const char* rule);

}  // namespace BrisvelFuzz
