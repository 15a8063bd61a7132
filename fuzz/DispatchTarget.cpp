// One received payload through the whole projector plug-in: the receiving thread's routing, the
// processing thread's dispatch, the event table, every handler, the status queries and the script.
// The plug-in runs on an in-memory channel whose far end answers every request that waits at once, so
// that no handler waits out its time-out. After the payload a status query of the bus follows; its
// answer shows that the payload was handled (requests are processed in arrival order) and that the
// plug-in still serves.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <stdlib.h>

#include "fuzz/FuzzTargets.h"
#include "projector/ProjectorBusinessPlugin.h"
#include "runtime/Package.h"
#include "tests/TempDir.h"
#include "transport/MemoryChannel.h"

namespace BrisvelFuzz {

namespace {

using BrisvelBoard::Package;
using BrisvelBoard::Parameter;

constexpr const char* FUZZ_PLUGIN = "Business_ProjectorApp";
constexpr const char* FUZZ_PROBE_SENDER = "Business_FuzzApp";
// Longer than any wait of the plug-in (1.25 x 5 s) with room for a slow sanitizer build: a payload
// that keeps the plug-in from answering the probe in this time has hung it.
constexpr auto FUZZ_PROBE_WAIT = std::chrono::seconds(30);

class FuzzBus {
public:
    // The local application-data folder the plug-in reads is `dataFolder`, a fresh one, not the user's.
    explicit FuzzBus(const TempDir& dataFolder) {
        Check(!dataFolder.Path().empty(), "a temporary local data folder");
        ::setenv("XDG_DATA_HOME", dataFolder.Path().c_str(), 1);
        m_plugin = std::make_unique<CProjectorBusinessPlugin>([this](std::atomic<bool>*) {
            return std::make_unique<BrisvelBoard::MemoryContext>(
                [this](const std::shared_ptr<BrisvelBoard::MemoryPeer>& peer) { Attach(peer); });
        });
        m_plugin->Initialize(FUZZ_PLUGIN, "memory:router");
        m_plugin->Start();
    }

    // Delivers the payload, then the probe, and waits for the probe's answer.
    void Run(const std::string& payload, const Json::Value& answer) {
        std::shared_ptr<BrisvelBoard::MemoryPeer> peer;
        std::string sequence;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answer = answer;
            peer = m_peer;
            sequence = "SEQFUZZPROBE" + std::to_string(++m_nProbe);
            m_strProbe = sequence;
            m_bProbeAnswered = false;
        }
        Check(peer != nullptr, "the plug-in connected its channel");
        peer->Deliver(payload);
        Package probe;
        probe.Set("MsgType", "Request");
        probe.Set("ReqType", "Query");
        probe.Set("Sender", FUZZ_PROBE_SENDER);
        probe.Set("Receiver", FUZZ_PLUGIN);
        probe.Set("Sequence", sequence);
        probe.Set("SessionId", FUZZ_PROBE_SENDER + std::string("100001"));
        probe.Set("NeedResponse", true);
        probe.SetUInt("Timeout", 5);
        Parameter body;
        body.Set("ProjectorHwnd", "");
        probe.SetParameter(body);
        peer->Deliver(probe);
        std::unique_lock<std::mutex> lock(m_mutex);
        bool bAnswered = m_probeCond.wait_for(lock, FUZZ_PROBE_WAIT, [this] { return m_bProbeAnswered; });
        Check(bAnswered, "the plug-in answers the next request after any payload");
    }

private:
    void Attach(const std::shared_ptr<BrisvelBoard::MemoryPeer>& peer) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_peer = peer;
        }
        peer->SetSendObserver([this](const std::string& payload) { OnSent(payload); });
        peer->DrainSent();  // the registration
    }

    // On the plug-in's sending thread: answer what waits, notice the probe's answer.
    void OnSent(const std::string& payload) {
        Package sent;
        sent.Parse(payload);
        Check(sent.IsObject(), "the plug-in sends JSON objects only");
        std::lock_guard<std::mutex> lock(m_mutex);
        if (sent.GetMsgType() == "Response") {
            if (sent.GetSequence() == m_strProbe) {
                Check(sent.GetResult() == "Success", "the probe query succeeds");
                m_bProbeAnswered = true;
                m_probeCond.notify_all();
            }
            return;
        }
        if (sent.GetMsgType() != "Request" || !sent.GetNeedResponse() || !m_peer) {
            return;
        }
        Package response = sent.Clone();
        response.Set("MsgType", "Response");
        response.Set("Sender", sent.GetReceiver());
        response.Set("Receiver", sent.GetSender());
        response.Set("Result", "Success");
        response.SetParameter(Parameter(m_answer));
        m_peer->Deliver(response);
    }

    std::unique_ptr<CProjectorBusinessPlugin> m_plugin;
    std::mutex m_mutex;
    std::condition_variable m_probeCond;
    std::shared_ptr<BrisvelBoard::MemoryPeer> m_peer;
    Json::Value m_answer;
    std::string m_strProbe;
    bool m_bProbeAnswered = false;
    unsigned m_nProbe = 0;
};

}  // namespace

int FuzzDispatch(const uint8_t* data, size_t size) {
    // One plug-in for the whole run, as a host keeps it; it is never stopped (the process ends). Its data
    // folder is a static of its own: removed at the end of the run (not after a crash, which ends the
    // program at once).
    static TempDir s_dataFolder("brisvel-fuzz-data");
    static FuzzBus* s_bus = new FuzzBus(s_dataFolder);
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string payload = input;
    Json::Value answer(Json::objectValue);
    size_t split = input.find('\n');
    if (split != std::string::npos) {
        payload = input.substr(0, split);
        Package parsed;
        parsed.Parse(input.substr(split + 1));
        answer = parsed.Document();
    }
    // A payload holds no zero byte on the wire (the channel's queue treats it as text).
    payload = payload.substr(0, payload.find('\0'));
    s_bus->Run(payload, answer);
    return 0;
}

}  // namespace BrisvelFuzz
