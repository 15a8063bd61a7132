#pragma once

#include <cstddef>
#include <deque>
#include <utility>

namespace BrisvelBoard {

// A queue between one producer and one consumer, bounded in items and in bytes, that the consumer
// empties at once: it takes everything queued as its batch, and that batch counts against the bounds
// until it takes the next one (or releases it), so that what was taken but not yet worked through
// still holds the producer back.
//
// A bound refuses nothing: the producer looks for room (Full) before it adds, so one item of any size
// (the largest frame) gets in whenever there is room at all, and what it adds after one look is added
// whole. The consumer says when it waits; a push reports whether it found it waiting, so that only a
// waiting consumer is woken.
//
// Not thread-safe itself: its owner guards it with one lock, and signals the consumer outside it.
template <typename T>
class BoundedQueue {
public:
    BoundedQueue(size_t maxItems, size_t maxBytes) : m_nMaxItems(maxItems), m_nMaxBytes(maxBytes) {}

    void SetBounds(size_t maxItems, size_t maxBytes) {
        m_nMaxItems = maxItems;
        m_nMaxBytes = maxBytes;
    }

    // Adds one item counted as `bytes`. True when the consumer was waiting: it is no longer marked
    // so, and the caller wakes it.
    bool Push(T item, size_t bytes) {
        m_items.push_back(std::move(item));
        m_sizes.push_back(bytes);
        m_nBytes += bytes;
        return TakeConsumerWaiting();
    }

    // The queued items and the batch together reach either bound: the producer adds nothing now.
    bool Full() const {
        return m_items.size() + m_nBatchItems >= m_nMaxItems || m_nBytes + m_nBatchBytes >= m_nMaxBytes;
    }

    bool Empty() const { return m_items.empty(); }
    // What is queued, the batch aside.
    size_t Size() const { return m_items.size(); }
    size_t Bytes() const { return m_nBytes; }
    // What counts against the bounds: the queued items and the batch.
    size_t HeldItems() const { return m_items.size() + m_nBatchItems; }
    size_t HeldBytes() const { return m_nBytes + m_nBatchBytes; }

    // Takes the oldest item out alone (it does not become part of the batch); false when empty.
    bool PopFront(T& item) {
        if (m_items.empty()) {
            return false;
        }
        item = std::move(m_items.front());
        m_items.pop_front();
        m_nBytes -= m_sizes.front();
        m_sizes.pop_front();
        return true;
    }

    // Frees the room of the batch taken before, then takes everything queued into `batch` (empty
    // before), which counts against the bounds from now on. False when nothing was queued.
    bool TakeAll(std::deque<T>& batch) {
        ReleaseBatch();
        if (m_items.empty()) {
            return false;
        }
        batch.swap(m_items);
        m_nBatchItems = batch.size();
        m_nBatchBytes = m_nBytes;
        m_nBytes = 0;
        m_sizes.clear();
        return true;
    }

    // The batch taken last is worked through: its room is free again.
    void ReleaseBatch() {
        m_nBatchItems = 0;
        m_nBatchBytes = 0;
    }

    bool ConsumerWaiting() const { return m_bConsumerWaiting; }
    void SetConsumerWaiting(bool bWaiting) { m_bConsumerWaiting = bWaiting; }
    // True when the consumer was waiting; it is no longer marked so.
    bool TakeConsumerWaiting() { return std::exchange(m_bConsumerWaiting, false); }

private:
    std::deque<T> m_items;
    std::deque<size_t> m_sizes;  // the size each queued item was counted as
    size_t m_nBytes = 0;         // their sum
    size_t m_nBatchItems = 0;
    size_t m_nBatchBytes = 0;
    size_t m_nMaxItems;
    size_t m_nMaxBytes;
    bool m_bConsumerWaiting = false;
};

}  // namespace BrisvelBoard
