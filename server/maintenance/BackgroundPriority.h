#pragma once

namespace kp {

// The scheduling priority of the store maintenance threads: low CPU and I/O priority, so that
// their passes yield to reception, and normal CPU priority again for as long as they hold a lock
// that the receiver may be waiting for. Best effort: a system that refuses leaves it as it was.
class BackgroundPriority {
public:
    // Lowers the calling thread's priority for the rest of its life.
    static void lowerCurrentThread();

    // Gives the calling thread normal CPU priority while it exists, if it had been lowered.
    class NormalWhileLocked {
    public:
        NormalWhileLocked();
        NormalWhileLocked(const NormalWhileLocked&) = delete;
        NormalWhileLocked& operator=(const NormalWhileLocked&) = delete;
        ~NormalWhileLocked();

    private:
        int lowered_ = 0; // the nice value to go back to; 0 when nothing was changed
    };
};

} // namespace kp
