/*
 * Plays a scenario's steps over a bus router run in this process, with simulated applications on
 * one side and the plug-in in a host process on the other, and checks what crosses the bus. What
 * the router observes and the run's own notes go into one growing list of records; a step is
 * judged by the records from the list's size at its start onwards. Run brings up the router, the
 * applications and the host in that order, waits for the plug-in to register, performs and checks
 * the steps, then stops the host and reports. Callbacks add records and answer requests while Run
 * waits, hence the mutexes.
 */
#include "tools/bus/BusSimulator.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/Clock.h"
#include "tools/bus/BusPeer.h"
#include "tools/bus/BusRouter.h"
#include "tools/bus/ChildProcess.h"
#include "tools/bus/HostProcess.h"
#include "tools/bus/Matcher.h"
#include "tools/bus/SequenceDiagram.h"
#include "tools/bus/Timeline.h"

namespace BrisvelBoard {
namespace Tools {

namespace {

// Applies when a step forbids packages or is exact but names no quiet time: absence can only be
// judged after giving late packages some time to show up.
constexpr unsigned SIM_DEFAULT_QUIET_MS = 300;
constexpr unsigned SIM_HOST_STOP_MS = 10000;
// The longest single wait inside WaitFor and Sleep, which bounds how late a stop signal or, in
// WaitFor, a dead host is noticed when no record arrives.
constexpr unsigned SIM_POLL_MS = 50;
constexpr unsigned SIM_RAW_SETTLE_MS = 100;
const char* const SIM_BUSINESS_PREFIX = "Business_";

// One simulated application and the connections it holds.
struct SimApp {
    std::mutex mutex;  // guards config
    // Starts as the scenario's settings and is changed by Set steps while OnPackage may be
    // answering from it.
    AppConfig config;
    // Up to two: the application's own name and the same name with SIM_BUSINESS_PREFIX, less
    // whichever belongs to the plug-in.
    std::vector<std::unique_ptr<BusPeer>> peers;
};

std::string Describe(const BusRecord& r) {
    return r.strFrom + " -> " + r.strReceiver + " " + MessageKind(r.package) + " " +
           MessageAction(r.package) + " " + CompactPayload(r.package, 160);
}

}  // namespace

struct BusSimulator::Impl {
    Scenario scenario;
    Options options;
    // Taken at construction; the timeline and the diagram both count time from it.
    uint64_t nStart = Platform::GetTickCount64();
    // Null until Setup creates it. Append uses it without a check, so nothing may be noted or
    // observed before then.
    std::unique_ptr<Timeline> timeline;
    BusRouter router;
    std::string strAddress;
    std::vector<std::unique_ptr<SimApp>> apps;
    // Finds a connection by name for the steps. The pointers are borrowed from apps, which is only
    // ever added to, so they last as long as Impl.
    std::map<std::string, BusPeer*> peers;
    HostProcess host;
    // Set once and never cleared: it ends the step loop, keeps the loss from being reported twice
    // and makes Run skip stopping the host.
    bool bHostLost = false;
    size_t nStepsDone = 0;

    mutable std::mutex mutex;  // guards records
    std::condition_variable cond;
    std::vector<BusRecord> records;

    // These two point at the BusSimulator's own members, so the code in here counts straight into
    // the results Run reports.
    std::vector<std::string>* unmet = nullptr;
    size_t* nExpectations = nullptr;

    void Append(BusRecord record) {
        if (record.nTick == 0) {
            record.nTick = Platform::GetTickCount64();
        }
        // Printed before the record is moved into the list, and outside the lock, so slow output
        // does not hold up a search through the records.
        timeline->Print(record, options.out);
        {
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(std::move(record));
        }
        cond.notify_all();
    }

    void Note(const std::string& text) {
        BusRecord record;
        record.kind = BusRecord::Kind::Note;
        record.strNote = text;
        Append(record);
    }

    size_t Size() const {
        std::lock_guard<std::mutex> lock(mutex);
        return records.size();
    }

    // Fails the run, since Run passes only with an empty unmet list, and also marks the moment in
    // the timeline. It must not be called with mutex held: Append locks the same non-recursive
    // mutex.
    void Unmet(const std::string& text) {
        unmet->push_back(text);
        BusRecord record;
        record.kind = BusRecord::Kind::Note;
        record.strNote = "\u2717 " + text;
        Append(record);
    }

    // Whether the run was asked to stop (ChildProcess::NoteStopSignals): every wait ends at once, and what
    // was not seen by then is neither met nor unmet.
    static bool Interrupted() { return ChildProcess::StopSignal() != 0; }

    // False means that waiting for the plug-in is pointless, either because the host died or
    // because the run is being stopped. Only the first is a failure, and it is recorded by the
    // call that discovers it, so callers need not report it again.
    bool HostAlive() {
        if (bHostLost) {
            return false;
        }
        std::string status;
        if (!host.IsRunning(&status)) {
            if (Interrupted()) {
                return false;  // the signal reached the host as well (Ctrl+C at a terminal): stopped below
            }
            bHostLost = true;
            Unmet("projector-host ended during the run (" + status + ")");
            return false;
        }
        return true;
    }

    // The index of the first record at or after `from` that satisfies `test`, waiting until `deadline`;
    // -1 when none came.
    long WaitFor(size_t from, const std::function<bool(const BusRecord&)>& test, uint64_t deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        size_t cursor = from;
        for (;;) {
            // Runs under the lock, so test must not lock mutex itself. The search comes before the
            // deadline check: a record already in the list is found even if the deadline has
            // passed, and cursor spares the tested ones a second look.
            for (; cursor < records.size(); ++cursor) {
                if (test(records[cursor])) {
                    return static_cast<long>(cursor);
                }
            }
            uint64_t now = Platform::GetTickCount64();
            if (now >= deadline || Interrupted()) {
                return -1;
            }
            // HostAlive may call Unmet, whose Append locks this mutex; keeping it here would
            // deadlock.
            lock.unlock();
            bool alive = HostAlive();
            lock.lock();
            if (!alive) {
                // Nothing more will come from the plug-in; look at what is there and give up.
                for (; cursor < records.size(); ++cursor) {
                    if (test(records[cursor])) {
                        return static_cast<long>(cursor);
                    }
                }
                return -1;
            }
            uint64_t slice = std::min<uint64_t>(deadline - now, SIM_POLL_MS);
            // A record added while the lock was released has already sent its notification, so
            // this wait can miss it. The short slice brings the loop back to the search within
            // SIM_POLL_MS anyway.
            cond.wait_for(lock, std::chrono::milliseconds(slice));
        }
    }

    // May return early when a stop signal arrives, so a caller that draws conclusions from the
    // elapsed time must check Interrupted first.
    void Sleep(unsigned ms) {
        uint64_t deadline = Platform::GetTickCount64() + ms;
        for (;;) {
            uint64_t now = Platform::GetTickCount64();
            if (now >= deadline || Interrupted()) {
                return;
            }
            Platform::Sleep(static_cast<uint32_t>(std::min<uint64_t>(deadline - now, SIM_POLL_MS)));
        }
    }

    // Plays the application's part: answers a request that wants a response from the prepared
    // status, replies and failures. Other packages are ignored here, but the router's observer has
    // its own path into the records.
    void OnPackage(SimApp& app, BusPeer& peer, const Package& package) {
        if (package.GetMsgType() != "Request" || !package.GetNeedResponse()) {
            return;
        }
        // Copied so that the lock is not held while the response is built and sent; a Set step at
        // the same moment affects this answer wholly or not at all.
        AppConfig config;
        {
            std::lock_guard<std::mutex> lock(app.mutex);
            config = app.config;
        }
        if (config.bSilent) {
            return;
        }
        std::string reqType = package.GetReqType();
        Json::Value result(Json::objectValue);
        Json::Value parameter = package.GetParameter().GetValue();
        if (reqType == "Query") {
            // Only keys that were asked for and are known come back: a query for Volume and Mode
            // against a status of just {"Volume": 5} is answered {"Volume": 5}, still as a
            // success.
            if (parameter.isObject()) {
                for (const std::string& key : parameter.getMemberNames()) {
                    if (config.status.isMember(key)) {
                        result[key] = config.status[key];
                    }
                }
            }
        } else {
            // An action with no prepared reply is still answered, with an empty object.
            std::string action = MessageAction(package);
            if (!action.empty() && config.replies.isMember(action)) {
                result = config.replies[action];
            }
        }
        std::string action = MessageAction(package);
        // This find gives a null pointer for an absent key and adds nothing. A prepared failure
        // wins over a prepared reply, but the result gathered above is still sent along with the
        // error code and message.
        const Json::Value* failure =
            action.empty() ? nullptr : config.failures.find(action.data(), action.data() + action.size());
        if (failure != nullptr && failure->isObject()) {
            Package response = BusPeer::MakeResponse(package, Parameter(result), false);
            response.Set("ErrCode", failure->get("ErrCode", "").asString());
            response.Set("ErrMsg", failure->get("ErrMsg", "").asString());
            peer.Send(response);
            return;
        }
        peer.Send(BusPeer::MakeResponse(package, Parameter(result)));
    }

    // Connects every simulated application, then polls the router until it knows them all. Used at
    // setup and again after a router restart, on the same BusPeer objects.
    bool ConnectPeers(std::string& error) {
        for (auto& app : apps) {
            for (auto& peer : app->peers) {
                if (!peer->Connect(strAddress, error)) {
                    error = peer->Name() + ": " + error;
                    return false;
                }
            }
        }
        // Every simulated name is known to the router before anything else happens.
        uint64_t deadline = Platform::GetTickCount64() + 5000;
        size_t wanted = peers.size();
        while (Platform::GetTickCount64() < deadline && !Interrupted()) {
            std::vector<std::string> known = router.Peers();
            // Looks up each simulated name instead of comparing list sizes, because after a
            // restart the router may already list the plug-in's connection too.
            size_t count = std::count_if(peers.begin(), peers.end(), [&](const auto& entry) {
                return std::find(known.begin(), known.end(), entry.first) != known.end();
            });
            if (count == wanted) {
                return true;
            }
            Platform::Sleep(5);
        }
        // A stop signal ends the loop with this same error; during setup, Run then leaves it out
        // of the unmet list.
        error = "the simulated applications did not all register with the router";
        return false;
    }

    // Closes the connections but keeps the objects, so that ConnectPeers can open them again.
    void ClosePeers() {
        for (auto& app : apps) {
            for (auto& peer : app->peers) {
                peer->Close();
            }
        }
    }

    bool Setup(std::string& error) {
        std::set<std::string> simulated;
        for (const AppConfig& config : scenario.apps) {
            auto app = std::make_unique<SimApp>();
            app->config = config;
            // The callback below keeps this pointer. Moving the unique_ptr into apps does not move
            // the SimApp itself, so it stays valid.
            SimApp* raw = app.get();
            for (const std::string& name : {config.strName, SIM_BUSINESS_PREFIX + config.strName}) {
                // The plug-in under test holds this name on the bus itself, so no simulated
                // connection may take it.
                if (name == scenario.strPlugin) {
                    continue;
                }
                auto peer = std::make_unique<BusPeer>(
                    name,
                    [this, raw](BusPeer& self, const Package& package) { OnPackage(*raw, self, package); });
                peers[name] = peer.get();
                simulated.insert(name);
                app->peers.push_back(std::move(peer));
            }
            apps.push_back(std::move(app));
        }
        Timeline::Options timelineOptions;
        timelineOptions.bJson = options.bJson;
        timelineOptions.bColour = options.bColour;
        timelineOptions.bVerbose = options.bVerbose;
        timeline = std::make_unique<Timeline>(timelineOptions, nStart, scenario.strPlugin, simulated);
        // Set after the timeline exists and before the router starts, so the first observed record
        // can be printed and none is missed.
        router.SetObserver([this](const BusRecord& record) { Append(record); });
        // Port 0 lets the system choose a free port. The address actually bound is read back
        // below, given to the host, and used again by RestartRouter.
        if (!router.Start("tcp://127.0.0.1:0", error)) {
            error = "router: " + error;
            return false;
        }
        strAddress = router.Address();
        Note("\u25b6 " + scenario.strName +
             (scenario.strDescription.empty() ? "" : ": " + scenario.strDescription));
        Note("bus router on " + strAddress + ", " + std::to_string(peers.size()) +
             " simulated application connections");
        // The applications are registered before the host starts, so whatever the plug-in sends
        // first finds its receivers present.
        if (!ConnectPeers(error)) {
            return false;
        }
        HostProcess::Options hostOptions;
        hostOptions.strHost = options.strHost;
        hostOptions.strPlugin = options.strPlugin;
        hostOptions.strConfDir = options.strConfDir;
        hostOptions.conf = scenario.conf;
        hostOptions.data = scenario.data;
        hostOptions.strName = scenario.strPlugin;
        hostOptions.strRouter = strAddress;
        hostOptions.strLogFile = options.strHostLog;
        hostOptions.strEmulator = options.strHostEmulator;
        hostOptions.strLocalData = options.strHostLocalData;
        if (!host.Start(hostOptions, error)) {
            return false;
        }
        Note("projector-host started in " + host.Directory());
        return true;
    }

    // The package of the step that comes nearest an expectation nobody met, and how it differs.
    std::string Closest(const Expectation& e, size_t start) const {
        std::vector<BusRecord> window;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A copy of the step's records, so that the scoring and comparing below run without
            // the lock.
            window.assign(records.begin() + static_cast<long>(start), records.end());
        }
        const BusRecord* best = nullptr;
        int bestScore = 0;
        for (const BusRecord& r : window) {
            if ((r.kind != BusRecord::Kind::Routed && r.kind != BusRecord::Kind::Unrouted) ||
                r.strFrom != e.strFrom) {
                continue;
            }
            // One point for the sender, 1 for the receiver, 2 for the kind and 4 for the action; a
            // field the expectation leaves empty counts as matching. On equal scores the earliest
            // record stays.
            int score = 1 + (e.strTo.empty() || r.strReceiver == e.strTo ? 1 : 0) +
                        (e.strKind.empty() || MessageKind(r.package) == e.strKind ? 2 : 0) +
                        (e.strAction.empty() || MessageAction(r.package) == e.strAction ? 4 : 0);
            if (score > bestScore) {
                best = &r;
                bestScore = score;
            }
        }
        // Seven points need both kind and action (1 + 2 + 4), so only the receiver or the contents
        // can differ. Matching receiver and action without the kind gives 6 and is not worth
        // showing.
        if (best == nullptr || bestScore < 7) {
            return std::string();
        }
        std::string difference =
            e.match.isNull() ? std::string() : FirstDifference(best->package.Document(), e.match);
        return "\n      nearest sent: " + Describe(*best) +
               (difference.empty() ? std::string() : "\n      differs at " + difference);
    }

    // Judges one step from the records at or after start: first the expected packages in order,
    // then, after a quiet time, the forbidden and the surplus ones. stepStart was taken before the
    // step was performed, so all expectations share one deadline, and the time spent performing
    // counts against it.
    void CheckStep(size_t index, const Step& step, size_t start, uint64_t stepStart) {
        std::string label = "step " + std::to_string(index + 1) + " (" + step.strTitle + ")";
        uint64_t deadline = stepStart + step.nWithinMs;
        size_t cursor = start;
        // Positions in the full record list, kept for the exact check below.
        std::set<size_t> matched;
        for (const Expectation& e : step.expect) {
            ++*nExpectations;
            long found = WaitFor(
                cursor, [&](const BusRecord& r) { return Matches(e, r); }, deadline);
            if (found < 0 && Interrupted()) {
                // Interrupted before it could be decided, so the expectation is taken out of the
                // count again instead of being called unmet.
                --*nExpectations;
                return;
            }
            if (found < 0) {
                Unmet(label + ": not seen within " + std::to_string(step.nWithinMs) + " ms: " + e.strText +
                      Closest(e, start));
            } else {
                matched.insert(static_cast<size_t>(found));
                // The next search starts behind the match, so expectations must come in order and
                // one record cannot meet two: a match at 43 moves the cursor to 44. An unmet
                // expectation leaves the cursor where it was, so the following ones still get
                // their chance.
                cursor = static_cast<size_t>(found) + 1;
            }
        }
        // With nothing forbidden and no exactness asked for, there is nothing left to judge; a
        // quiet time is then merely a delay before the next step.
        if (step.none.empty() && !step.bExact) {
            unsigned quiet = step.nQuietMs;
            if (quiet == 0 && step.type == Step::Type::Raw && !step.strFrom.empty() && step.expect.empty()) {
                quiet = SIM_RAW_SETTLE_MS;  // let the router read them before the next step, for the timeline
            }
            if (quiet > 0) {
                Sleep(quiet);
            }
            return;
        }
        Sleep(step.nQuietMs > 0 ? step.nQuietMs : SIM_DEFAULT_QUIET_MS);
        if (Interrupted()) {
            return;  // the quiet time was cut short: what it should have shown is not known
        }
        std::vector<BusRecord> window;
        {
            // Taken after the quiet time but from the step's start, so packages that came while
            // the expectations were being waited for are judged as well.
            std::lock_guard<std::mutex> lock(mutex);
            window.assign(records.begin() + static_cast<long>(start), records.end());
        }
        for (const Expectation& e : step.none) {
            ++*nExpectations;
            for (const BusRecord& r : window) {
                if (Matches(e, r)) {
                    Unmet(label + ": seen although it must not be: " + e.strText + " (" + Describe(r) + ")");
                    // One offending record is enough; each forbidden entry adds at most one unmet
                    // line.
                    break;
                }
            }
        }
        if (step.bExact) {
            // Counted as one expectation, although each surplus package below gets a line of its
            // own.
            ++*nExpectations;
            for (size_t i = 0; i < window.size(); ++i) {
                const BusRecord& r = window[i];
                bool bFromPlugin =
                    (r.kind == BusRecord::Kind::Routed || r.kind == BusRecord::Kind::Unrouted) &&
                    r.strFrom == scenario.strPlugin;
                // Position i in the window is start + i in the full list, the numbering matched
                // uses: with start 40, window entry 3 is record 43.
                if (bFromPlugin && matched.count(start + i) == 0) {
                    Unmet(label + ": sent besides what was expected: " + Describe(r));
                }
            }
        }
    }

    // Carries out the step's action without judging the plug-in's reaction, which is CheckStep's
    // work. An action that fails is recorded as unmet, and the step is checked all the same.
    void Perform(const Step& step) {
        auto sendFrom = [&](const Package& package) {
            auto it = peers.find(step.strFrom);
            if (it == peers.end() || !it->second->Send(package)) {
                Unmet("could not send from " + step.strFrom + " (not connected)");
            }
        };
        switch (step.type) {
            case Step::Type::Event: {
                Parameter body;
                body.Set("Action", step.strAction);
                Json::Value fields = step.parameter;
                // Padding needs an object to go into, and assigning a key turns a null into one.
                // An array or a plain value is sent unpadded, since JsonCpp does not allow a
                // string key on it.
                if (step.nPadBytes > 0 && (fields.isObject() || fields.isNull())) {
                    fields["Padding"] = std::string(step.nPadBytes, 'x');
                }
                body.Value()["Parameter"] = fields;
                sendFrom(BusPeer::MakeRequest(step.strFrom, step.strTo, "Event", body, step.bNeedResponse));
                break;
            }
            case Step::Type::Query:
                // A query asks for a response whatever the step's bNeedResponse says.
                sendFrom(
                    BusPeer::MakeRequest(step.strFrom, step.strTo, "Query", Parameter(step.parameter), true));
                break;
            case Step::Type::Ability: {
                Parameter body;
                body.Value()["Actions"] = step.parameter;
                sendFrom(BusPeer::MakeRequest(step.strFrom, step.strTo, "Ability", body, step.bNeedResponse));
                break;
            }
            case Step::Type::Send:
                // The scenario's document goes out as the whole package; strFrom only selects the
                // connection it travels on.
                sendFrom(Package(step.parameter));
                break;
            case Step::Type::Raw: {
                std::string bytes;
                // The repeats are joined and go out in a single call: "ab" with nRepeat 3 is
                // written as "ababab".
                for (int i = 0; i < step.nRepeat; ++i) {
                    bytes += step.strBytes;
                }
                // With a sender the bytes travel from that application to the router; without one
                // the router writes them into the connection named strTo.
                if (!step.strFrom.empty()) {
                    auto it = peers.find(step.strFrom);
                    if (it == peers.end() || !it->second->SendRaw(bytes)) {
                        Unmet("could not send raw bytes from " + step.strFrom + " (not connected)");
                    }
                } else if (!router.InjectRaw(step.strTo, bytes)) {
                    Unmet("no connection named " + step.strTo + " to write raw bytes into");
                }
                break;
            }
            case Step::Type::Pause:
                Sleep(step.nMs);
                break;
            case Step::Type::Set:
                for (auto& app : apps) {
                    std::lock_guard<std::mutex> lock(app->mutex);
                    if (app->config.strName != step.strAction) {
                        continue;
                    }
                    // Each group is merged key by key, so what the step does not name keeps its
                    // earlier value.
                    if (step.status.isObject()) {
                        for (const std::string& key : step.status.getMemberNames()) {
                            app->config.status[key] = step.status[key];
                        }
                    }
                    if (step.replies.isObject()) {
                        for (const std::string& key : step.replies.getMemberNames()) {
                            app->config.replies[key] = step.replies[key];
                        }
                    }
                    if (step.failures.isObject()) {
                        for (const std::string& key : step.failures.getMemberNames()) {
                            // Null withdraws a prepared failure, after which the action is
                            // answered normally again.
                            if (step.failures[key].isNull()) {
                                app->config.failures.removeMember(key);
                            } else {
                                app->config.failures[key] = step.failures[key];
                            }
                        }
                    }
                    // A negative value leaves the setting alone, 1 silences the application, and
                    // other values make it answer again.
                    if (step.nSilent >= 0) {
                        app->config.bSilent = step.nSilent == 1;
                    }
                }
                break;
            case Step::Type::RestartRouter: {
                // The host keeps running through the outage, which lasts at least nMs unless a
                // signal cuts it short. The router must come back on the same address, because
                // that is the one the host was started with.
                router.Stop();
                ClosePeers();
                Note("bus router stopped");
                Sleep(step.nMs);
                std::string error;
                if (!router.Start(strAddress, error)) {
                    Unmet("the router could not listen on " + strAddress + " again: " + error);
                    break;
                }
                if (!ConnectPeers(error)) {
                    Unmet(error);
                    break;
                }
                Note("bus router listening again on " + strAddress);
                break;
            }
            case Step::Type::WriteConf: {
                std::string error;
                if (!host.WriteConf(step.strAction, step.strBytes, error)) {
                    Unmet(error);
                }
                break;
            }
        }
    }
};

BusSimulator::BusSimulator(Scenario scenario, Options options) : m_pImpl(std::make_unique<Impl>()) {
    m_pImpl->scenario = std::move(scenario);
    m_pImpl->options = std::move(options);
    // These addresses lie inside this object, so it must stay where it was constructed for as long
    // as Impl is used.
    m_pImpl->unmet = &m_unmet;
    m_pImpl->nExpectations = &m_nExpectations;
}

BusSimulator::~BusSimulator() {
    // Connections and router are shut down before Impl's members go. Members are destroyed in
    // reverse order, so records, cond and mutex would otherwise vanish while the router could
    // still call Append.
    m_pImpl->ClosePeers();
    m_pImpl->router.Stop();
}

std::vector<BusRecord> BusSimulator::Records() const {
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    // Returned as a copy made under the lock, since the list may grow while the caller reads.
    return m_pImpl->records;
}

bool BusSimulator::Run() {
    Impl& s = *m_pImpl;
    const Scenario& scenario = s.scenario;
    std::string error;
    if (!s.Setup(error)) {
        // Without a timeline Unmet could not print its note, so the error goes straight into the
        // list and no summary is written.
        if (!s.timeline) {
            m_unmet.push_back(error);
            return false;
        }
        if (!s.Interrupted()) {
            s.Unmet("setting up: " + error);
        }
    } else {
        // The plug-in's registration counts as an expectation of its own, besides those of the
        // steps.
        ++m_nExpectations;
        // Searches from record 0, because the plug-in may have registered before Setup returned.
        long registered = s.WaitFor(
            0,
            [&](const BusRecord& r) {
                return r.kind == BusRecord::Kind::Routed && r.bRegistration &&
                       r.strFrom == scenario.strPlugin;
            },
            Platform::GetTickCount64() + s.options.nStartupMs);
        if (registered < 0 && s.Interrupted()) {
            --m_nExpectations;
        } else if (registered < 0) {
            s.Unmet(scenario.strPlugin + " did not connect and register within " +
                    std::to_string(s.options.nStartupMs) + " ms");
        } else {
            // A step with unmet expectations does not end the run; only a lost host or a stop
            // signal does.
            for (size_t i = 0; i < scenario.steps.size() && !s.bHostLost && !s.Interrupted(); ++i) {
                const Step& step = scenario.steps[i];
                s.Note("\u25b6 step " + std::to_string(i + 1) + ": " + step.strTitle);
                // Both marks are taken before the step is performed, so a reaction that arrives
                // while it is still sending belongs to this step.
                size_t start = s.Size();
                uint64_t stepStart = Platform::GetTickCount64();
                s.Perform(step);
                s.CheckStep(i, step, start, stepStart);
                if (!s.Interrupted()) {
                    ++s.nStepsDone;
                }
            }
        }
        m_nStopSignal = ChildProcess::StopSignal();
        if (m_nStopSignal != 0) {
            s.Note("\u2717 interrupted by " + ChildProcess::SignalName(m_nStopSignal));
        }
        // Nothing the plug-in sends may be unreadable to the router.
        for (const BusRecord& r : Records()) {
            // The loop goes over the copy from Records, which it needs: Unmet appends to the live
            // list, and that could move the elements being read.
            if ((r.kind == BusRecord::Kind::Malformed || r.kind == BusRecord::Kind::Stray) &&
                r.strFrom == scenario.strPlugin) {
                s.Unmet(scenario.strPlugin + " sent bytes the router could not read: " + r.strNote);
            }
        }
        // Counted once for the host's end, whichever way it went. For a host lost earlier the
        // unmet line already exists, and Stop is not called.
        ++m_nExpectations;
        std::string status;
        if (!s.bHostLost && !s.host.Stop(SIM_HOST_STOP_MS, status)) {
            s.Unmet("projector-host did not stop cleanly on " +
                    ChildProcess::SignalName(s.host.StopSignal()) + ": " + status);
        } else if (!s.bHostLost) {
            s.Note("projector-host stopped (" + status + ")");
        }
    }
    s.ClosePeers();
    s.router.Stop();

    // Looks again for a signal that arrived while the host and the router were being shut down;
    // one seen earlier is kept.
    if (m_nStopSignal == 0) {
        m_nStopSignal = ChildProcess::StopSignal();
    }
    const bool bInterrupted = m_nStopSignal != 0;
    // An interrupted run never passes, even with nothing unmet, because the remaining steps were
    // not judged.
    bool bPass = m_unmet.empty() && !bInterrupted;
    // Collected as lines because both the diagram and the text summary use them.
    std::vector<std::string> footer;
    if (bInterrupted) {
        std::string progress = "\u2717 interrupted by " + ChildProcess::SignalName(m_nStopSignal) +
                               " after " + std::to_string(s.nStepsDone) + " of " +
                               std::to_string(scenario.steps.size()) + " steps; ";
        if (m_unmet.empty()) {
            // The same number twice is right here: expectations cut off by the signal were taken
            // out of the count, and none of the rest is unmet.
            footer.push_back(progress + std::to_string(m_nExpectations) + " of " +
                             std::to_string(m_nExpectations) + " expectations met so far");
        } else {
            footer.push_back(progress + std::to_string(m_unmet.size()) + " of " +
                             std::to_string(m_nExpectations) + " expectations unmet so far:");
            for (const std::string& line : m_unmet) {
                footer.push_back("  " + line);
            }
        }
    } else if (bPass) {
        footer.push_back("\u2713 " + std::to_string(m_nExpectations) + " of " +
                         std::to_string(m_nExpectations) + " expectations met");
    } else {
        footer.push_back("\u2717 " + std::to_string(m_unmet.size()) + " of " +
                         std::to_string(m_nExpectations) + " expectations unmet:");
        for (const std::string& line : m_unmet) {
            footer.push_back("  " + line);
        }
    }
    if (!s.options.strDiagram.empty()) {
        // Uses the timeline's own Visible test, so the drawing shows the same records. A diagram
        // that cannot be drawn fails the run.
        if (!DrawSequenceDiagram(
                s.options.strDiagram,
                scenario.strName +
                    (scenario.strDescription.empty() ? "" : " \u2014 " + scenario.strDescription),
                scenario.strPlugin, s.nStart, Records(),
                [&](const BusRecord& r) { return s.timeline->Visible(r); }, footer, error)) {
            m_unmet.push_back(error);
            bPass = false;
        }
    }
    FILE* out = s.options.out;
    if (s.options.bJson) {
        Json::Value summary(Json::objectValue);
        // Interruption takes precedence, so "fail" is reserved for a run that was not cut short.
        summary["result"] = bInterrupted ? "interrupted" : (bPass ? "pass" : "fail");
        summary["scenario"] = scenario.strName;
        if (bInterrupted) {
            summary["signal"] = ChildProcess::SignalName(m_nStopSignal);
            summary["steps"] = static_cast<Json::UInt64>(s.nStepsDone);
        }
        summary["expectations"] = static_cast<Json::UInt64>(m_nExpectations);
        Json::Value unmet(Json::arrayValue);
        for (const std::string& line : m_unmet) {
            unmet.append(line);
        }
        summary["unmet"] = unmet;
        if (!s.host.Directory().empty()) {
            summary["installation"] = s.host.Directory();
        }
        std::fprintf(out, "%s\n", Package::WriteJson(summary).c_str());
    } else {
        std::fprintf(out, "\n%s: ", scenario.strName.c_str());
        for (const std::string& line : footer) {
            std::fprintf(out, "%s\n", line.c_str());
        }
        if (!s.options.strDiagram.empty()) {
            std::fprintf(out, "sequence diagram: %s\n", s.options.strDiagram.c_str());
        }
    }
    // A failed run keeps its installation even without bKeep, so the host's output and log can be
    // studied. An interrupted one is removed unless bKeep is set, whatever was unmet. The
    // directory is empty if setup failed before the host had one, and then there is nothing to
    // point at.
    if (!bPass && !bInterrupted && !s.host.Directory().empty()) {
        std::fprintf(out, "installation kept: %s (host output %s, log %s)\n", s.host.Directory().c_str(),
                     s.host.OutputPath().c_str(), s.host.LogPath().c_str());
        std::string tail = s.host.Tail(s.host.OutputPath(), 10);
        if (!tail.empty()) {
            std::fprintf(out, "last host output:\n%s", tail.c_str());
        }
    } else if (!s.options.bKeep) {
        s.host.Remove();
    } else {
        std::fprintf(out, "installation kept: %s\n", s.host.Directory().c_str());
    }
    std::fflush(out);
    return bPass;
}

}  // namespace Tools
}  // namespace BrisvelBoard
