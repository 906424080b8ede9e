// The audio module's Player behind the window's PlayerPort.
#include "app/window/player_adapter.h"

#include <memory>
#include <mutex>

namespace velkor {

namespace {

// The watcher of the sidetone text, set by the window after the player (and its worker, which
// may settle the output at any moment) started.
class BackendWatch {
public:
    void set(std::function<void()> fn) {
        std::lock_guard lock(m_);
        fn_ = std::move(fn);
    }
    void notify() {
        std::function<void()> fn;
        {
            std::lock_guard lock(m_);
            fn = fn_;
        }
        if (fn) fn();
    }

private:
    std::mutex m_;
    std::function<void()> fn_;
};

PlayerOptions watched(PlayerOptions o, const std::shared_ptr<BackendWatch>& watch) {
    o.on_output_settled = [watch] { watch->notify(); };
    return o;
}

class RealPlayer : public PlayerPort {
public:
    explicit RealPlayer(PlayerOptions options) : p_(watched(std::move(options), watch_)) {}

    void play(PlayRequest request) override { p_.play(std::move(request)); }
    void stop(std::optional<AudioTag> tag) override { p_.stop(tag); }
    void sidetone_prepare(double freq, double volume) override { p_.sidetone_prepare(freq, volume); }
    void sidetone_on(double freq, double volume) override { p_.sidetone_on(freq, volume); }
    void sidetone_off() override { p_.sidetone_off(); }
    std::string sidetone_backend() const override { return p_.sidetone_backend(); }
    void watch_sidetone_backend(std::function<void()> changed) override { watch_->set(std::move(changed)); }
    void set_debug(bool on) override { p_.set_debug(on); }
    void set_audio_buffer(AudioBuffer buffer) override { p_.set_audio_buffer(buffer); }
    std::optional<double> output_latency() const override { return p_.output_latency(); }
    std::shared_ptr<ToneMixer> live_mixer() override { return p_.live_mixer(); }
    void keying_due() override { p_.keying_due(); }
    void close() override { p_.close(); }

private:
    // Before the player: its worker may call the watch until the player has closed.
    std::shared_ptr<BackendWatch> watch_ = std::make_shared<BackendWatch>();
    Player p_;
};

}  // namespace

std::unique_ptr<PlayerPort> make_player(AudioBuffer buffer) {
    return make_player(PlayerOptions::defaults(buffer));
}

std::unique_ptr<PlayerPort> make_player(PlayerOptions options) {
    return std::make_unique<RealPlayer>(std::move(options));
}

}  // namespace velkor
