#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/ThreadAnnotations.h"

namespace BrisvelBoard {

// A mutex the Clang thread-safety analysis knows as a lock (with libstdc++, std::mutex is not one,
// and std::lock_guard is not seen to take it). Members it guards say so with GUARDED_BY.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() { m_mutex.lock(); }
    void Unlock() RELEASE() { m_mutex.unlock(); }
    bool TryLock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
    friend class CondVar;
    std::mutex m_mutex;
};

// Holds a Mutex for its scope. Unlock and Lock let go of it and take it again inside the scope (the
// destructor lets go only of a mutex held then).
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~MutexLock() RELEASE() {
        if (m_bHeld) {
            m_mutex.Unlock();
        }
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() RELEASE() {
        m_bHeld = false;
        m_mutex.Unlock();
    }
    void Lock() ACQUIRE() {
        m_mutex.Lock();
        m_bHeld = true;
    }

private:
    Mutex& m_mutex;
    bool m_bHeld = true;
};

// A condition variable waited on with a Mutex held: the wait lets go of it and takes it again before
// it returns.
class CondVar {
public:
    CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    void Wait(Mutex& mutex) REQUIRES(mutex) {
        std::unique_lock<std::mutex> lock(mutex.m_mutex, std::adopt_lock);
        m_cond.wait(lock);
        lock.release();  // still held: the caller's
    }
    // False when the time passed without a notification (a spurious wake-up reads as one).
    bool WaitFor(Mutex& mutex, uint32_t milliseconds) REQUIRES(mutex) {
        std::unique_lock<std::mutex> lock(mutex.m_mutex, std::adopt_lock);
        const std::cv_status status = m_cond.wait_for(lock, std::chrono::milliseconds(milliseconds));
        lock.release();
        return status == std::cv_status::no_timeout;
    }
    // False when the deadline passed (a spurious wake-up reads as a notification): callers wait in a
    // loop on their own condition, read under the mutex.
    bool WaitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline) REQUIRES(mutex) {
        std::unique_lock<std::mutex> lock(mutex.m_mutex, std::adopt_lock);
        const std::cv_status status = m_cond.wait_until(lock, deadline);
        lock.release();
        return status == std::cv_status::no_timeout;
    }
    void NotifyOne() { m_cond.notify_one(); }
    void NotifyAll() { m_cond.notify_all(); }

private:
    std::condition_variable m_cond;
};

}  // namespace BrisvelBoard
