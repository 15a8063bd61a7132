#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/Package.h"

namespace BrisvelBoard {

// The longest payload a frame carries: its length is written in at most seven digits, and every
// reader discards a longer header as stray data.
constexpr size_t PACKET_MAX_PAYLOAD = 9999999;

// What a channel implementation offers its handle. The socket channel (TransChannelPrivate) and the
// in-memory channel (MemoryChannel) both implement it.
class TransChannelImpl {
public:
    virtual ~TransChannelImpl() = default;
    // Starts sending the complete framed bytes; true when the send was started.
    virtual bool DoSend(const char* data, size_t length) = 0;
    // The oldest received payload; waits at most about 500 ms. False when nothing arrived (or closed).
    virtual bool PopRecvData(std::string& payload) = 0;
    // The channel id, unique in the process (1, 2, 3 ...).
    virtual int32_t GetId() const = 0;
    // Holding: the calling thread's responses are gathered and go out together when it stops
    // holding (or when they fill a send), in order. Requests of every kind (events, queries, ability
    // calls; their senders may wait for the answer) go out at once, after what the thread holds.
    // Other threads are not affected. An implementation may send everything at once instead.
    virtual void HoldSends(bool /*bHold*/) {}
    // Starts sending a request's framed bytes at once, also while the calling thread holds sends.
    virtual bool DoSendNow(const char* data, size_t length) { return DoSend(data, length); }
    // From now on the thread that calls PopRecvData (its one caller) receives from the socket
    // itself while it waits there, instead of being handed what a completion worker received: one
    // thread less on the way of every message. That thread must go on calling PopRecvData, where a
    // lost connection is then found. `onReadable` (when given) is called on that thread as soon as
    // the socket has something to receive, before it is received. An implementation without a
    // socket ignores it.
    virtual void ReceiveOnOwnerThread(std::function<void()> /*onReadable*/) {}
    // That thread takes nothing for a while (the requests it routes have no room): until its next
    // PopRecvData the socket's receives go back to the completion workers, so that the channel goes
    // on receiving into its own bounds and, once they are full, still learns of a lost connection.
    virtual void OwnerAway() {}

    // The next channel id of the process-wide counter that every kind of channel shares.
    static int32_t NextChannelId();
};

// One channel to the bus router, as the runtime sees it. Without an implementation every operation
// answers at once: Send false, Recv an empty Package.
class TransChannel {
public:
    TransChannel();
    explicit TransChannel(std::unique_ptr<TransChannelImpl> impl);
    ~TransChannel();
    TransChannel(const TransChannel&) = delete;
    TransChannel& operator=(const TransChannel&) = delete;

    // Frames the package and starts sending it. Safe from any thread. A package whose JSON text is
    // longer than PACKET_MAX_PAYLOAD is not sent: one error line naming its size, and false.
    bool Send(const Package& package);
    // The same; `payloadBytes` (when given) gets the size of the package's JSON text, so that a caller
    // can tell a package that was too long from a send that failed.
    bool Send(const Package& package, size_t* payloadBytes);
    // While a thread works through several requests at once: its responses go out together at the
    // end (see TransChannelImpl::HoldSends). Every hold is released.
    void HoldSends(bool bHold);
    // The thread that calls Recv in a loop receives from the socket itself from now on (see
    // TransChannelImpl::ReceiveOnOwnerThread).
    void ReceiveOnOwnerThread(std::function<void()> onReadable = nullptr);
    // The receiving thread takes nothing for a while (see TransChannelImpl::OwnerAway).
    void OwnerAway();
    // The next received Package (ChannelId set), or an empty Package after about 500 ms. A payload that
    // is not a JSON document is dropped with a warning and reads as an empty receive. One caller.
    Package Recv();
    // The same; `payloadBytes` (when given) gets the size of the payload it was parsed from.
    Package Recv(size_t* payloadBytes);
    // The same, but a request comes unparsed (Package::Unparsed): a payload that a scan finds to read
    // as a JSON object whose "MsgType" is the text "Request" and whose "Receiver" is a text. The
    // receiving thread routes it by those two, and the thread that works on it builds its document
    // (and frees it), which costs the receiving thread a scan instead of a parse. Anything else is
    // parsed here, as Recv does.
    Package RecvRoutable(size_t* payloadBytes);

    TransChannelImpl* Impl() const { return m_pImpl.get(); }

private:
    Package Receive(size_t* payloadBytes, bool bRequestsUnparsed);

    std::unique_ptr<TransChannelImpl> m_pImpl;
};

}  // namespace BrisvelBoard
