#include "audio/device_thread.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "audio/audio_error.h"

namespace velkor {

// Everything the device thread uses. The thread keeps its own reference, so an owner that gave
// up on it can go away while the thread is still stuck in the library.
struct DeviceThread::Shared {
    std::unique_ptr<AudioDevice> device;
    std::shared_ptr<ToneMixer> mixer;
    Beat beat;

    mutable std::mutex m;
    mutable std::condition_variable cv;
    State state = State::starting;
    bool close_asked = false;
    bool interrupted = false;
    bool ended = false;  // the thread has finished with the device
    std::string error;
    std::string description;
    std::string kind;
};

DeviceThread::DeviceThread(std::unique_ptr<AudioDevice> device, std::shared_ptr<ToneMixer> mixer, Beat beat)
    : s_(std::make_shared<Shared>()) {
    s_->device = std::move(device);
    s_->mixer = std::move(mixer);
    s_->beat = std::move(beat);
    std::thread([s = s_] { run(s); }).detach();
}

DeviceThread::~DeviceThread() {
    close(CLOSE_LIMIT);
}

void DeviceThread::run(const std::shared_ptr<Shared>& s) {
    bool started = false;
    std::string error, description, kind;
    try {
        s->device->start(*s->mixer);
        started = true;
        description = s->device->description();
        kind = s->device->kind();
    } catch (...) {
        error = describe_current();
    }
    {
        std::unique_lock lock(s->m);
        s->state = started ? State::running : State::failed;
        s->error = std::move(error);
        s->description = std::move(description);
        s->kind = std::move(kind);
        s->cv.notify_all();
        const auto asked = [&] { return s->close_asked; };
        if (!started || !s->beat) s->cv.wait(lock, asked);
        while (!s->cv.wait_for(lock, BEAT, asked)) {
            lock.unlock();
            try {
                s->beat(*s->device);
            } catch (...) {
            }
            lock.lock();
        }
    }
    if (started) s->device->close();
    std::lock_guard lock(s->m);
    if (s->state == State::running) s->state = State::closed;
    s->ended = true;
    s->cv.notify_all();
}

DeviceThread::State DeviceThread::wait_started(std::chrono::nanoseconds limit) const {
    std::unique_lock lock(s_->m);
    s_->cv.wait_for(lock, limit, [&] { return s_->state != State::starting || s_->interrupted; });
    return s_->state;
}

void DeviceThread::interrupt() {
    std::lock_guard lock(s_->m);
    s_->interrupted = true;
    s_->cv.notify_all();
}

DeviceThread::State DeviceThread::state() const {
    std::lock_guard lock(s_->m);
    return s_->state;
}

std::string DeviceThread::error() const {
    std::lock_guard lock(s_->m);
    return s_->error;
}

std::string DeviceThread::description() const {
    std::lock_guard lock(s_->m);
    return s_->description;
}

std::string DeviceThread::kind() const {
    std::lock_guard lock(s_->m);
    return s_->kind;
}

bool DeviceThread::close(std::chrono::nanoseconds limit) noexcept {
    std::unique_lock lock(s_->m);
    // Only the first close waits: an owner that gave up on a stuck device once does not wait for
    // it again when it is destroyed.
    const bool again = s_->close_asked;
    s_->close_asked = true;
    s_->interrupted = true;
    s_->cv.notify_all();
    if (again) return s_->ended;
    return s_->cv.wait_for(lock, limit, [&] { return s_->ended; });
}

}  // namespace velkor
