/*
 * Rebuilds, from the records of a plug-in's log, the exchange they tell of: the requests handled,
 * what was sent and answered during each, the connections, the discards and the requests nobody
 * answered. Each record's text is sorted into a kind by its fixed wording, placed with a plug-in,
 * left out if another plug-in is followed, and then turned into entries of the LogExchange. Work
 * is tracked per thread: a handled request opens a handling, and what the thread logs next belongs
 * to it until the thread takes another request, a plug-in starts again or the log ends. Answers
 * are paired with requests by sequence, across threads. The records must come in the order they
 * were logged, since the pairing, the closing and the down times all follow from that order.
 */
#include "tools/bus/LogExchange.h"

#include <cstdlib>
#include <map>
#include <set>

#include "runtime/LogText.h"

namespace BrisvelBoard {
namespace Tools {

namespace {

// A receiver counts as a plug-in's name only with this start; NamedPlugin ignores other receivers
// and leaves the record to be placed by its thread.
const char* const LOG_BUSINESS_PREFIX = "Business_";
// The error code, compared as text, by which OnAnswer tells a time-out from an answer that really
// came.
const char* const LOG_TIMEOUT_CODE = "998";

// compare() stops at the end of the text, so a text shorter than the prefix is simply unequal and
// needs no length check.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The length is checked first because size() - n is unsigned and would wrap for a text shorter
// than the suffix.
bool EndsWith(const std::string& text, const char* suffix) {
    size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// What a log text is, by its fixed start.
enum class TextKind {
    // No known wording: Take counts such a record and does nothing more with it.
    None,
    Start,
    Handled,
    Responded,
    // Four wordings share this kind; whether an answer is awaited is read from the package, not
    // from the wording.
    Sent,
    Answer,
    Connected,
    Disconnected,
    // Has no body: the log line says only that the session was gone, so the request cannot be
    // named.
    Late,
    Invalid,
    Discarded,
    // A count of discards that were not logged one by one; the body keeps the whole text, which
    // OnStray takes apart.
    Repeated,
    Foreign,
    Script
};

struct Classified {
    TextKind kind = TextKind::None;
    std::string strBody;  // the JSON text, the channel text, ...
    // The body was cut by the plug-in: it holds the first nKeptBytes of nTotalBytes.
    bool bCut = false;
    uint64_t nKeptBytes = 0;
    uint64_t nTotalBytes = 0;
};

// Tries the table of prefixes first, then the wordings that have a fixed end or no body. No prefix
// in the table is the start of another, so their order does not matter; a new entry must keep that
// so or stand before the shorter one. A text that fits nothing comes back as None with an empty
// body.
Classified Classify(const std::string& text) {
    static const std::pair<const char*, TextKind> prefixes[] = {
        {"StartPlugin():name=", TextKind::Start},
        {"Request: ", TextKind::Handled},
        {"Response: ", TextKind::Responded},
        {"Trigger Event: ", TextKind::Sent},
        {"Capability Call: ", TextKind::Sent},
        {"Capability Call1111: ", TextKind::Sent},
        {"Request query status: ", TextKind::Sent},
        {"Query request response: ", TextKind::Answer},
        {"Trigger Event response: ", TextKind::Answer},
        {"Process Response: ", TextKind::Answer},
        {"Drop a packet that is not valid JSON: ", TextKind::Invalid},
        {"Discarded packet data: ", TextKind::Discarded},
        {"Call Lua function [", TextKind::Script},
    };
    Classified c;
    for (const auto& entry : prefixes) {
        if (StartsWith(text, entry.first)) {
            c.kind = entry.second;
            c.strBody = text.substr(std::char_traits<char>::length(entry.first));
            // Done on the text as logged, before the unescaping below, which would change the
            // bytes that the cut is told by.
            c.bCut = SplitLogCut(c.strBody, c.nKeptBytes, c.nTotalBytes);
            if (c.kind == TextKind::Invalid || c.kind == TextKind::Discarded) {
                c.strBody = UnescapeLogText(c.strBody);  // written escaped
            }
            return c;
        }
    }
    if (StartsWith(text, "Channel ") && EndsWith(text, " connected.")) {
        c.kind = TextKind::Connected;
        // 8 and 11 are the lengths of "Channel " and " connected.", so what is left is the channel
        // text that SplitChannel takes apart.
        c.strBody = text.substr(8, text.size() - 8 - 11);
    } else if (StartsWith(text, "Client Channel ") && EndsWith(text, " disconnected.")) {
        c.kind = TextKind::Disconnected;
        // 15 and 14 are the lengths of "Client Channel " and " disconnected.".
        c.strBody = text.substr(15, text.size() - 15 - 14);
    } else if (text == "The response package session was not found.") {
        c.kind = TextKind::Late;
    } else if (text == "Discarded empty packet.") {
        c.kind = TextKind::Discarded;
    } else if (StartsWith(text, "Discarded packet data repeated ") ||
               StartsWith(text, "Discarded empty packet repeated ")) {
        c.kind = TextKind::Repeated;
        c.strBody = text;
    } else if (StartsWith(text, "Request receiver is not equal to [")) {
        c.kind = TextKind::Foreign;
        c.strBody = text;
    }
    return c;
}

// "Business_ProjectorApp_Router(1)(tcp://127.0.0.1:45521)" -> name, address.
void SplitChannel(const std::string& text, std::string& name, std::string& address) {
    // The name ends at the first parenthesis; without one the whole text is the name. In the
    // example above that gives "Business_ProjectorApp_Router", and dropping the 7 characters of
    // "_Router" leaves "Business_ProjectorApp".
    size_t open = text.find('(');
    name = text.substr(0, open);
    const std::string router = "_Router";
    if (EndsWith(name, "_Router")) {
        name.resize(name.size() - router.size());
    }
    size_t second = text.find(")(");
    if (second != std::string::npos && !text.empty() && text.back() == ')') {
        // Skips the two characters of ")(" and leaves off the closing parenthesis, 3 characters in
        // all. A text without this second pair leaves the address as the caller passed it.
        address = text.substr(second + 2, text.size() - second - 3);
    }
}

// The plug-in a record belongs to, by what it says; "" when it does not say.
std::string NamedPlugin(TextKind kind, const std::string& body, const Package* package) {
    // Which end of a package names the plug-in depends on its direction: the receiver for what it
    // got, the sender for what it sent. A null package, as for a cut record, gives "" for these
    // kinds, so the caller falls back on the thread.
    switch (kind) {
        case TextKind::Start: {
            size_t bar = body.find("|addr=");
            // Without "|addr=" the position is npos and the whole body is the name.
            return body.substr(0, bar);
        }
        case TextKind::Handled:
        case TextKind::Answer: {
            std::string receiver = package != nullptr ? package->GetReceiver() : std::string();
            return StartsWith(receiver, LOG_BUSINESS_PREFIX) ? receiver : std::string();
        }
        case TextKind::Responded:
        case TextKind::Sent:
            return package != nullptr ? package->GetSender() : std::string();
        case TextKind::Connected:
        case TextKind::Disconnected: {
            std::string name, address;
            SplitChannel(body, name, address);
            return name;
        }
        default:
            return std::string();
    }
}

// The kind and, when there is one, the action after a space; used in the notes about requests that
// got no answer.
std::string Describe(const Package& package) {
    std::string action = MessageAction(package);
    return MessageKind(package) + (action.empty() ? "" : " " + action);
}

class ExchangeBuilder {
public:
    // Keeps a reference to the exchange, which must outlive the builder. An empty plug-in name
    // means that no record is filtered out.
    ExchangeBuilder(const std::string& plugin, LogExchange& exchange) : m_x(exchange), m_strWanted(plugin) {}

    void Run(const std::vector<LogRecord>& records);

private:
    // A request of the plug-in that still awaits its answer. It is kept whole because the answer,
    // or the note that none came, is described from it.
    struct Waiting {
        Package request;
        uint64_t nMs = 0;
        long nHandling = -1;  // the handling that sent it
    };

    // Keeps records, handlingOf and sources the same length, so that one index serves all three;
    // entries should be added only here. The handling is looked up by the thread of `from` at this
    // moment, so m_current must be set before a request's own record is added. -1 means the thread
    // is in no handling.
    void Add(BusRecord record, const LogRecord& from) {
        auto it = m_current.find(from.nThread);
        m_x.handlingOf.push_back(it == m_current.end() ? -1L : static_cast<long>(it->second));
        m_x.records.push_back(std::move(record));
        m_x.sources.push_back(from.strSource);
    }
    BusRecord Make(BusRecord::Kind kind, const LogRecord& from) {
        BusRecord r;
        r.kind = kind;
        r.nTick = from.nMs;
        return r;
    }
    void Routed(const Package& package, const LogRecord& from) {
        BusRecord r = Make(BusRecord::Kind::Routed, from);
        r.strFrom = package.GetSender();
        r.strReceiver = package.GetReceiver();
        r.bLogged = true;
        r.package = package;
        // The size of the package written out again, which need not be the length of the text in
        // the log.
        r.nBytes = package.ToString().size();
        Add(r, from);
    }
    // The pointer goes into the handlings vector and is good only until the next push_back there,
    // so it must not be kept.
    LogHandling* Current(uint64_t thread) {
        auto it = m_current.find(thread);
        return it == m_current.end() ? nullptr : &m_x.handlings[it->second];
    }
    // A package record whose JSON text the plug-in cut: what it held is not known, only its size.
    void Cut(const Classified& c, const LogRecord& rec);
    // Requests left without an answer when the plug-in goes on, starts again or the log ends.
    void CloseUnanswered(const LogRecord& at, const std::string& why);
    // Ends the thread's handling, if it is in one, and adds an Unanswered record for each request
    // it still waited on and for the response it still owed.
    void CloseHandling(uint64_t thread, const LogRecord& at, const std::string& why);
    // The steps of Run: the plug-ins the log names (the one followed is set); one record, left out
    // when it is not the followed plug-in's; what each kind of record adds to the exchange.
    std::set<std::string> FindPlugins(const std::vector<LogRecord>& records);
    void Take(const LogRecord& rec, size_t pluginCount);
    void OnRecord(const Classified& c, const Package& package, const LogRecord& rec);
    void OnStart(const Classified& c, const LogRecord& rec);
    void OnHandled(const Package& package, const LogRecord& rec);
    void OnSent(const Classified& c, const Package& package, const LogRecord& rec);
    void OnAnswer(const Package& package, const LogRecord& rec);
    void OnConnection(const Classified& c, const LogRecord& rec);
    void OnStray(const Classified& c, const LogRecord& rec);
    void OnScript(const Classified& c, const LogRecord& rec);

    LogExchange& m_x;
    std::string m_strWanted;
    std::map<uint64_t, size_t> m_current;            // thread -> the handling it is in
    std::map<uint64_t, bool> m_responded;            // thread -> its handling's response was sent
    // A second request with the same sequence replaces the first, which is then no longer reported
    // as unanswered.
    std::map<std::string, Waiting> m_waiting;        // sequence -> the plug-in's request
    // The last plug-in named on each thread; it places records that name none, such as late
    // answers and script calls.
    std::map<uint64_t, std::string> m_threadPlugin;  // thread -> plug-in
    bool m_bDisconnected = false;
    uint64_t m_nDisconnectedMs = 0;
    // Set by a reconnection and cleared by the next handling, so only the first request after the
    // reconnection is marked with it.
    bool m_bReconnected = false;
    uint64_t m_nDownMs = 0;
};

void ExchangeBuilder::CloseHandling(uint64_t thread, const LogRecord& at, const std::string& why) {
    auto it = m_current.find(thread);
    if (it == m_current.end()) {
        return;
    }
    // Its own requests that never got an answer line: the wait ended without one. Both are told at the
    // handling's last record.
    LogRecord end = at;
    end.nMs = m_x.handlings[it->second].nEndMs;
    // The index of the handling picks out its own requests; those of other threads, or sent
    // outside a handling, stay waiting. The iterator moves on by erase() or ++, never both.
    for (auto w = m_waiting.begin(); w != m_waiting.end();) {
        if (w->second.nHandling != static_cast<long>(it->second)) {
            ++w;
            continue;
        }
        BusRecord r = Make(BusRecord::Kind::Unanswered, end);
        r.strFrom = w->second.request.GetReceiver();
        r.strReceiver = m_x.strPlugin;
        r.package = w->second.request;
        r.strNote = r.strFrom + " never answered " + Describe(w->second.request) + " of " + m_x.strPlugin +
                    " (" + why + ")";
        Add(r, at);
        w = m_waiting.erase(w);
    }
    const LogHandling& h = m_x.handlings[it->second];
    // A handling whose request was cut is marked as responded when it is opened, so it never
    // reaches this note with its empty package.
    if (h.request.GetNeedResponse() && !m_responded[thread]) {
        BusRecord r = Make(BusRecord::Kind::Unanswered, end);
        r.strFrom = m_x.strPlugin;
        r.strReceiver = h.request.GetSender();
        r.package = h.request;
        r.strNote = m_x.strPlugin + " never answered " + h.request.GetSender() + "'s " + Describe(h.request) +
                    " (" + why + ")";
        Add(r, at);
    }
    // Forgotten only now: when a thread goes on to its next request, the records added above must
    // still be tied to the handling that is ending.
    m_current.erase(it);
    m_responded.erase(thread);
}

// Called by Take for the four package kinds only. A cut text is not parsed, so nothing here can
// use a sequence, a sender or an action: the record becomes a Note with its full size, and the
// handling counts what it could not keep.
void ExchangeBuilder::Cut(const Classified& c, const LogRecord& rec) {
    const std::string size = std::to_string(c.nTotalBytes) + " bytes, the log keeps the first " +
                             std::to_string(c.nKeptBytes) + ": what it held is not known";
    BusRecord r = Make(BusRecord::Kind::Note, rec);
    r.bLogged = true;
    r.nBytes = static_cast<size_t>(c.nTotalBytes);
    switch (c.kind) {
        case TextKind::Handled: {
            // A cut request still ends the handling before it and opens one of its own; otherwise
            // what the thread logs next would be credited to the previous request.
            CloseHandling(rec.nThread, rec, "it went on to the next request");
            LogHandling h;
            h.nMs = rec.nMs;
            h.nEndMs = rec.nMs;
            h.nStart = m_x.starts.empty() ? 0 : m_x.starts.size() - 1;
            h.bReconnectBefore = m_bReconnected;
            h.nDownMs = m_nDownMs;
            h.bCut = true;
            h.nCutBytes = c.nTotalBytes;
            m_bReconnected = false;
            m_x.handlings.push_back(h);
            m_current[rec.nThread] = m_x.handlings.size() - 1;
            m_responded[rec.nThread] = true;  // its response, if it asked for one, cannot be told either
            r.strNote = "\u2702 a request handled, cut in the log (" + size + ")";
            break;
        }
        case TextKind::Responded:
        case TextKind::Sent:
            if (LogHandling* h = Current(rec.nThread)) {
                ++h->nCutSent;
                h->nEndMs = rec.nMs;
            }
            if (c.kind == TextKind::Responded) {
                // The contents are lost but the response did go out, so the handling must not be
                // reported as unanswered.
                m_responded[rec.nThread] = true;
            }
            r.strNote = std::string("\u2702 ") +
                        (c.kind == TextKind::Responded ? "a response" : "a package") +
                        " sent, cut in the log (" + size + ")";
            break;
        // Of the kinds that Take passes here, only Answer is left for this case.
        default:
            if (LogHandling* h = Current(rec.nThread)) {
                ++h->nCutAnswers;
                h->nEndMs = rec.nMs;
            }
            r.strNote = "\u2702 an answer the plug-in got, cut in the log (" + size + ")";
            break;
    }
    Add(r, rec);
}

void ExchangeBuilder::CloseUnanswered(const LogRecord& at, const std::string& why) {
    // The thread numbers are copied first because CloseHandling erases from m_current, which would
    // upset a loop over it.
    std::vector<uint64_t> threads;
    for (const auto& entry : m_current) {
        threads.push_back(entry.first);
    }
    for (uint64_t thread : threads) {
        CloseHandling(thread, at, why);
    }
    // Closing the handlings has taken their requests out, so these were sent outside any handling.
    // They have no last record of their own and carry the time of `at`.
    for (const auto& entry : m_waiting) {
        BusRecord r = Make(BusRecord::Kind::Unanswered, at);
        r.strFrom = entry.second.request.GetReceiver();
        r.strReceiver = m_x.strPlugin;
        r.package = entry.second.request;
        r.strNote = r.strFrom + " never answered " + Describe(entry.second.request) + " of " + m_x.strPlugin +
                    " (" + why + ")";
        Add(r, at);
    }
    m_waiting.clear();
}

std::set<std::string> ExchangeBuilder::FindPlugins(const std::vector<LogRecord>& records) {
    // First the plug-ins there are, so that records that do not name theirs can be placed.
    std::set<std::string> plugins;
    std::string first;
    for (const LogRecord& rec : records) {
        Classified c = Classify(rec.strText);
        if (c.kind == TextKind::Start) {
            std::string name = NamedPlugin(c.kind, c.strBody, nullptr);
            plugins.insert(name);
            if (first.empty()) {
                first = name;
            }
        }
    }
    // Stays empty when no name was asked for and the log has no start record; Take then sets it to
    // the first name a record gives.
    m_x.strPlugin = !m_strWanted.empty() ? m_strWanted : first;
    return plugins;
}

// Counts the record, sorts it, parses its package, finds its plug-in and only then hands it on.
// The two counters come before any way out, so they cover records of other plug-ins and unknown
// texts too.
void ExchangeBuilder::Take(const LogRecord& rec, size_t pluginCount) {
    ++m_x.nRecords;
    if (rec.cLevel == 'I' || rec.cLevel == 'D' || rec.cLevel == 'T') {
        ++m_x.nBelowWarn;
    }
    Classified c = Classify(rec.strText);
    if (c.kind == TextKind::None) {
        return;
    }
    Package package;
    bool bPackage = c.kind == TextKind::Handled || c.kind == TextKind::Responded ||
                    c.kind == TextKind::Sent || c.kind == TextKind::Answer;
    // A cut text is no longer complete JSON; parsing it would report a problem where Cut has a
    // proper note to give.
    if (bPackage && !c.bCut) {
        auto parsed = package.Parse(c.strBody);
        if (!parsed.first || !package.IsObject()) {
            m_x.problems.push_back(rec.strSource + ": the package of this record is not a JSON object (" +
                                   parsed.second + "), left out");
            return;
        }
    }
    std::string named = NamedPlugin(c.kind, c.strBody, bPackage && !c.bCut ? &package : nullptr);
    if (!named.empty()) {
        // Remembered even if the record is then filtered out, so that later records of this thread
        // that name no plug-in are left out with it.
        m_threadPlugin[rec.nThread] = named;
        if (m_x.strPlugin.empty()) {
            m_x.strPlugin = named;
        }
    }
    std::string owner = named.empty() ? m_threadPlugin[rec.nThread] : named;
    const bool bFilter = !m_strWanted.empty();
    // A record with a known owner must be the followed plug-in's. One without is dropped only if
    // several plug-ins started: with starts of A and B, a late answer on a thread not seen before
    // could be either's, while with only A started it is kept.
    if (bFilter && owner != m_x.strPlugin && (!owner.empty() || pluginCount > 1)) {
        return;
    }
    if (bPackage && c.bCut) {
        Cut(c, rec);
        return;
    }
    OnRecord(c, package, rec);
}

// Cut packages never get here, as Take sends them to Cut; a cut discard does, because it holds raw
// data and not a package.
void ExchangeBuilder::OnRecord(const Classified& c, const Package& package, const LogRecord& rec) {
    switch (c.kind) {
        case TextKind::Start:
            OnStart(c, rec);
            break;
        case TextKind::Handled:
            OnHandled(package, rec);
            break;
        case TextKind::Responded:
        case TextKind::Sent:
            OnSent(c, package, rec);
            break;
        case TextKind::Answer:
            OnAnswer(package, rec);
            break;
        case TextKind::Connected:
        case TextKind::Disconnected:
            OnConnection(c, rec);
            break;
        case TextKind::Late: {
            BusRecord r = Make(BusRecord::Kind::Note, rec);
            r.strNote =
                "\u26a0 an answer came after its request had timed out (its package is not in the log)";
            Add(r, rec);
            break;
        }
        case TextKind::Invalid: {
            BusRecord r = Make(BusRecord::Kind::Malformed, rec);
            r.strFrom = "router";
            // Only the first line of the body is kept; without a line break find() gives npos and
            // the whole body is taken.
            r.strNote = "not valid JSON: " + c.strBody.substr(0, c.strBody.find('\n'));
            Add(r, rec);
            break;
        }
        case TextKind::Discarded:
        case TextKind::Repeated:
            OnStray(c, rec);
            break;
        case TextKind::Foreign: {
            BusRecord r = Make(BusRecord::Kind::Note, rec);
            r.strNote = "\u26a0 a package for another receiver was dropped by the plug-in";
            Add(r, rec);
            break;
        }
        case TextKind::Script:
            OnScript(c, rec);
            break;
        case TextKind::None:
            break;
    }
}

void ExchangeBuilder::OnStart(const Classified& c, const LogRecord& rec) {
    // Comes first, so that what the earlier run left open is recorded before the new start and not
    // counted as part of it.
    CloseUnanswered(rec, "the plug-in started again");
    size_t bar = c.strBody.find("|addr=");
    BusRecord r = Make(BusRecord::Kind::Started, rec);
    r.strFrom = c.strBody.substr(0, bar);
    r.strNote = bar == std::string::npos ? std::string("?") : c.strBody.substr(bar + 6);
    r.strNote += " (" + rec.strTime + ")";
    m_x.starts.push_back(r.strFrom + " on " + r.strNote);
    // A new start forgets an earlier disconnection, so its first connection is told as "connected"
    // and not as a reconnection.
    m_bDisconnected = false;
    m_bReconnected = false;
    Add(r, rec);
}

void ExchangeBuilder::OnHandled(const Package& package, const LogRecord& rec) {
    CloseHandling(rec.nThread, rec, "it went on to the next request");
    LogHandling h;
    h.request = package;
    h.nMs = rec.nMs;
    h.nEndMs = rec.nMs;
    // The index of the latest start. 0 also stands for a log without any start record, so starts
    // must be checked for being empty before it is used.
    h.nStart = m_x.starts.empty() ? 0 : m_x.starts.size() - 1;
    h.bReconnectBefore = m_bReconnected;
    // Copied each time, even when it is from an earlier reconnection; it means something only
    // together with bReconnectBefore.
    h.nDownMs = m_nDownMs;
    m_bReconnected = false;
    m_x.handlings.push_back(h);
    // Must come before Routed, so that the request's own record is tied to this handling and not
    // to none.
    m_current[rec.nThread] = m_x.handlings.size() - 1;
    m_responded[rec.nThread] = false;
    Routed(package, rec);
}

void ExchangeBuilder::OnSent(const Classified& c, const Package& package, const LogRecord& rec) {
    if (LogHandling* h = Current(rec.nThread)) {
        h->sent.push_back(package);
        h->nEndMs = rec.nMs;
    }
    // A response settles the request being handled and awaits nothing. Anything else that needs a
    // response goes on the waiting list with the index of its handling, or -1 outside one; events
    // that need none are not tracked.
    if (c.kind == TextKind::Responded) {
        m_responded[rec.nThread] = true;
    } else if (package.GetNeedResponse()) {
        auto current = m_current.find(rec.nThread);
        m_waiting[package.GetSequence()] =
            Waiting{package, rec.nMs, current == m_current.end() ? -1L : static_cast<long>(current->second)};
    }
    Routed(package, rec);
}

void ExchangeBuilder::OnAnswer(const Package& package, const LogRecord& rec) {
    if (LogHandling* h = Current(rec.nThread)) {
        h->answers.push_back(package);
        h->nEndMs = rec.nMs;
    }
    auto waited = m_waiting.find(package.GetSequence());
    // Described before the erase below, which destroys the waiting request. An answer whose
    // request is not on the list, for one because that record was cut, is described by its own
    // request type.
    std::string what = waited != m_waiting.end() ? Describe(waited->second.request)
                                                 : "the " + package.GetReqType() + " request";
    if (waited != m_waiting.end()) {
        m_waiting.erase(waited);
    }
    // The plug-in logs a time-out as an answer with this code. The request is already off the
    // waiting list, so it is told once, as TimedOut, and not again as Unanswered when the handling
    // closes.
    if (package.GetErrCode() == LOG_TIMEOUT_CODE) {
        BusRecord r = Make(BusRecord::Kind::TimedOut, rec);
        r.strFrom = package.GetSender();
        r.strReceiver = package.GetReceiver();
        r.package = package;
        std::string timeout = Package::WriteJson(package.Document().get("Timeout", Json::Value()));
        r.strNote = r.strFrom + " did not answer " + what + " within its time-out (" + timeout +
                    " s): the plug-in went on with \"998\" (" + package.GetErrMsg() + ")";
        Add(r, rec);
    } else {
        Routed(package, rec);
    }
}

void ExchangeBuilder::OnConnection(const Classified& c, const LogRecord& rec) {
    if (c.kind == TextKind::Connected) {
        std::string name, address;
        SplitChannel(c.strBody, name, address);
        BusRecord r = Make(BusRecord::Kind::Connected, rec);
        r.strFrom = name;
        if (m_bDisconnected) {
            // Lost at 10000 and connected at 12500 gives 2500 ms. The difference is unsigned, so
            // the connection must not be earlier than the loss; after two losses in a row it
            // counts from the second.
            m_nDownMs = rec.nMs - m_nDisconnectedMs;
            r.strNote = "reconnected to " + address + " after " + std::to_string(m_nDownMs) + " ms";
            m_bReconnected = true;
        } else {
            r.strNote = "connected to " + address;
        }
        m_bDisconnected = false;
        Add(r, rec);
        return;
    }
    std::string name, address;
    SplitChannel(c.strBody, name, address);
    BusRecord r = Make(BusRecord::Kind::Disconnected, rec);
    r.strFrom = name;
    r.strNote = "lost the connection to the router " + address;
    m_bDisconnected = true;
    m_nDisconnectedMs = rec.nMs;
    Add(r, rec);
}

void ExchangeBuilder::OnStray(const Classified& c, const LogRecord& rec) {
    if (c.kind == TextKind::Discarded) {
        BusRecord r = Make(BusRecord::Kind::Stray, rec);
        r.strFrom = "router";
        // For a cut discard the body is only the part kept, so the size comes from the total the
        // log gives; otherwise it is the length after unescaping.
        r.nBytes = c.bCut ? static_cast<size_t>(c.nTotalBytes) : c.strBody.size();
        r.strNote = c.strBody.empty() ? "an empty frame" : EscapeBytes(c.strBody, 60);
        if (c.bCut) {
            r.strNote += " (" + std::to_string(c.nTotalBytes) + " bytes, the log keeps the first " +
                         std::to_string(c.nKeptBytes) + ")";
        }
        Add(r, rec);
        return;
    }
    // "Discarded packet data repeated N times (B bytes) since the last report"
    BusRecord r = Make(BusRecord::Kind::Stray, rec);
    r.strFrom = "router";
    const bool bEmpty = StartsWith(c.strBody, "Discarded empty packet");
    // 10 is the length of " repeated ", which Classify has made sure is there. "Discarded packet
    // data repeated 12 times (340 bytes) since the last report" gives "12" here, and strtoull
    // below reads 340 and stops at the space.
    size_t count = c.strBody.find(" repeated ") + 10;
    std::string times = c.strBody.substr(count, c.strBody.find(' ', count) - count);
    size_t open = c.strBody.find(" (");
    if (open != std::string::npos) {
        r.nBytes = static_cast<size_t>(std::strtoull(c.strBody.c_str() + open + 2, nullptr, 10));
    }
    r.strNote = times + (bEmpty ? " more empty frames" : " more discards") +
                " since the last report (counted, not logged one by one)";
    Add(r, rec);
}

void ExchangeBuilder::OnScript(const Classified& c, const LogRecord& rec) {
    // "NAME] return: True|ANSWER"
    size_t close = c.strBody.find("] return: ");
    // A script call is kept only inside a handling and adds no record to the exchange; outside
    // one, or without the "] return: " mark, it is passed over.
    LogHandling* h = Current(rec.nThread);
    if (close != std::string::npos && h != nullptr) {
        LogHandling::ScriptCall call;
        call.strFunction = c.strBody.substr(0, close);
        // 10 is the length of "] return: ". From "OnCall] return: True|a|b" come the function
        // "OnCall", a true result and the answer "a|b", as only the first bar splits; without a
        // bar the answer is empty.
        std::string rest = c.strBody.substr(close + 10);
        call.bResult = StartsWith(rest, "True|");
        size_t bar = rest.find('|');
        call.strAnswer = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
        h->script.push_back(call);
    }
}

void ExchangeBuilder::Run(const std::vector<LogRecord>& records) {
    // Needs a pass of its own over all the records, since Take must know from the first record on
    // how many plug-ins there are.
    const size_t pluginCount = FindPlugins(records).size();
    for (const LogRecord& rec : records) {
        Take(rec, pluginCount);
    }
    if (!records.empty()) {
        // The last record gives the time and source for what is still open, even if it was itself
        // filtered out. An empty log has nothing open.
        CloseUnanswered(records.back(), "the log ends");
    }
}

}  // namespace

bool IsRunToRunMember(const std::string& name) {
    // Matches the two names exactly, case included; any other name gives false.
    return name == "Sequence" || name == "SessionId";
}

// Adds to the exchange without clearing it: the counters and lists go on from what it holds, while
// the plug-in name is set anew. Pass a fresh one for each log.
void BuildExchange(const std::vector<LogRecord>& records, const std::string& plugin, LogExchange& exchange) {
    ExchangeBuilder builder(plugin, exchange);
    builder.Run(records);
}

}  // namespace Tools
}  // namespace BrisvelBoard
